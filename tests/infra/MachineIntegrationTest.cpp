// The shared routines against a real machine folder: its registry files,
// its drive table with a FAT image made by mkfs.fat, and its host-folder C:.
#include "tests/TestPaths.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "InfraFakes.h"
#include "infra/Drives.h"
#include "infra/DriveTableVolumeInfo.h"
#include "infra/RegistryAccess.h"
#include "infra/Settings.h"
#include "infra/WinVersion.h"
#include "platform/machine/MachineSession.h"
#include "tests/support/ResultAssert.h"

namespace zarnix {
namespace {

namespace fs = std::filesystem;

class MachineIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per test: CTest runs the tests of this suite in parallel.
    folder_ = fs::path(ZARNIX_BINARY_DIR) / "infra_machine_test" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder_);
    auto machine = platform::Machine::Create(folder_, platform::Edition::WinXP, 512);
    ASSERT_TRUE(machine.ok()) << machine.error().message;
    fs::create_directories(folder_ / "images");
    const fs::path image = folder_ / "images" / "d.img";
    const std::string mkfs = "mkfs.fat -C -n DATA " + image.string() + " 1440 >/dev/null 2>&1";
    ASSERT_EQ(std::system(mkfs.c_str()), 0);
    ASSERT_TRUE(Succeeded(machine->Update(
        [](platform::MachineConfig& cfg) -> Result<void> {
          platform::DriveBacking d;
          d.kind = platform::BackingKind::Image;
          d.written = "images/d.img";
          cfg.drives['D'] = d;
          return Ok();
        })));
    auto session = platform::MachineSession::Open(folder_);
    ASSERT_TRUE(Succeeded(session));
    session_ = session.release_value();
  }
  void TearDown() override {
    session_.reset();
    fs::remove_all(folder_);
  }

  fs::path folder_;
  std::unique_ptr<platform::MachineSession> session_;
};

TEST_F(MachineIntegration, IdentifiesImageDrivesFromTheirOwnVolume) {
  testing::Bench b;
  b.infra.System = SystemState{};
  DriveTableVolumeInfo volumes(session_->Drives());
  b.infra.services.volumes = &volumes;
  b.infra.services.registry = &session_->GetRegistry();
  std::int16_t minor = 0;
  const platform::OsVersion version = session_->GetMachine().Version();
  EXPECT_EQ(GetWinVersion(b.infra, version, minor), 5);
  EXPECT_TRUE(b.infra.System.IsWinXP);
  EXPECT_EQ(CheckSystemRequirements(b.infra, version), "");

  ListDrives(b.infra);
  // C: is a host folder: file storage only, never a drive to work.
  EXPECT_EQ(b.infra.System.DriveList, (std::vector<std::string>{"D: Data"}));
  EXPECT_EQ(IdentifyDrive(b.infra, 2, false), "FAT");
  EXPECT_EQ(b.infra.System.DriveType, kDriveFixed);
  EXPECT_EQ(IdentifyDrive(b.infra, 1, false), "");
  EXPECT_EQ(IdentifyDrive(b.infra, 3, false), "");  // E: is not in use
  EXPECT_FALSE(b.infra.System.HasNtfsDrive);
}

TEST_F(MachineIntegration, FirstStartStoresTheSettingsInTheMachinesRegistryFile) {
  testing::Bench b;
  b.infra.services.registry = &session_->GetRegistry();
  ReadStartupSettings(b.infra, true);
  EXPECT_FALSE(b.infra.Errors.CancelRequested);
  auto reopened = platform::MachineSession::Open(folder_);
  ASSERT_TRUE(reopened.ok()) << reopened.error().message;
  const auto ver = (*reopened)->GetRegistry().GetValue(platform::RegRoot::LocalMachine,
                                                    kSettingsKeyPath, "Ver");
  ASSERT_TRUE(ver.has_value());
  EXPECT_EQ(ver->text, "Zarnix version 7.22");
  const auto tips = (*reopened)->GetRegistry().GetValue(platform::RegRoot::LocalMachine,
                                                     kSettingsKeyPath, "Tips");
  ASSERT_TRUE(tips.has_value());
  EXPECT_EQ(tips->dword, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace zarnix
