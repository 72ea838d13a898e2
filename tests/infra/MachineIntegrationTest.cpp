// The shared routines against a real machine folder and its registry files.
#include "tests/TestPaths.h"
#include <gtest/gtest.h>

#include <filesystem>

#include "InfraFakes.h"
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
  // Each test gets its own folder, named after the test and cleared of leftovers. A machine is
  // then created there and a session opened, and any failure stops the test before it uses
  // session_.
  void SetUp() override {
    // One folder per test: CTest runs the tests of this suite in parallel.
    folder_ = fs::path(ZARNIX_BINARY_DIR) / "infra_machine_test" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder_);
    auto machine = platform::Machine::Create(folder_, platform::Edition::WinXP, 512);
    ASSERT_TRUE(machine.ok()) << machine.error().message;
    auto session = platform::MachineSession::Open(folder_);
    ASSERT_TRUE(Succeeded(session));
    // From here the fixture owns the session.
    session_ = session.release_value();
  }
  // The session is dropped before the folder it opened is deleted.
  void TearDown() override {
    session_.reset();
    fs::remove_all(folder_);
  }

  fs::path folder_;
  std::unique_ptr<platform::MachineSession> session_;
};

TEST_F(MachineIntegration, ReadsTheWindowsVersionFromTheMachine) {
  testing::Bench b;
  // System is reset so the flags Bench set cannot decide the result; only the registry and the
  // machine's version should.
  b.infra.System = SystemState{};
  b.infra.services.registry = &session_->GetRegistry();
  std::int16_t minor = 0;
  const platform::OsVersion version = session_->GetMachine().Version();
  // For this WinXP machine GetWinVersion returns 5 and sets IsWinXP.
  EXPECT_EQ(GetWinVersion(b.infra, version, minor), 5);
  EXPECT_TRUE(b.infra.System.IsWinXP);
  // An empty text means the requirements check raised no complaint.
  EXPECT_EQ(CheckSystemRequirements(b.infra, version), "");
}

TEST_F(MachineIntegration, FirstStartStoresTheSettingsInTheMachinesRegistryFile) {
  testing::Bench b;
  b.infra.services.registry = &session_->GetRegistry();
  ReadStartupSettings(b.infra, true);
  EXPECT_FALSE(b.infra.Errors.CancelRequested);
  // A second session reads the registry file again, so the values must have reached the file and
  // not only the first session.
  auto reopened = platform::MachineSession::Open(folder_);
  ASSERT_TRUE(reopened.ok()) << reopened.error().message;
  const auto ver = (*reopened)->GetRegistry().GetValue(platform::RegRoot::LocalMachine,
                                                    kSettingsKeyPath, "Ver");
  ASSERT_TRUE(ver.has_value());
  EXPECT_EQ(ver->text, "Zarnix version 7.22");
  const auto tips = (*reopened)->GetRegistry().GetValue(platform::RegRoot::LocalMachine,
                                                     kSettingsKeyPath, "Tips");
  ASSERT_TRUE(tips.has_value());
  // Tips is stored with every bit set.
  EXPECT_EQ(tips->dword, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace zarnix
