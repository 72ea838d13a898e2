// Every startup item parked at once and brought back by the restore of a
// normal start, on an XP and a Windows 98 SE shaped machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/files/host/HostDriveFiles.h"
#include "platform/registry/MemoryRegistry.h"
#include "system/restart/Startups.h"

namespace zarnix::system::restart {
namespace {

using platform::RegRoot;
using platform::RegValue;

const std::string kKeys = kCurrentVersionBase;
const char* const kStartup = "C:\\WINDOWS\\Start Menu\\Programs\\StartUp";

class Startups : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("startups-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "WINDOWS" / "Start Menu" / "Programs" / "StartUp");
    std::filesystem::create_directories(root_ / "ZARNIX");
    std::ofstream(root_ / "WINDOWS" / "Start Menu" / "Programs" / "StartUp" / "Tray.lnk") << "shortcut";
    std::ofstream(root_ / "WINDOWS" / "WIN.INI", std::ios::binary) << "[windows]\r\nload=CLOCK.EXE\r\nrun=\r\n";
    platform::files::FileStatus status = 0;
    drive_ = platform::files::OpenHostDrive(root_, status);
    ASSERT_NE(drive_, nullptr);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void Value(RegRoot root, const std::string& key, const std::string& name, const std::string& command) {
    r_.CreateKey(root, kKeys + key);
    r_.SetValue(root, kKeys + key, name, RegValue::String(command));
  }
  StartupItems Items(bool nt) {
    StartupItems items{r_, nt, {}, nullptr, [this](const std::string& c) { started_.push_back(c); }};
    items.folders.folders = {kStartup, "", ""};
    items.folders.programDir = "C:\\ZARNIX\\";
    items.folders.drive = [this](char) { return drive_.get(); };
    items.folders.openAll = [this](const std::string& folder) { started_.push_back("open " + folder); };
    return items;
  }
  bool Parked(RegRoot root, const std::string& key, const std::string& name) {
    return r_.GetValue(root, kKeys + key + "<Save>", name).has_value() && !r_.GetValue(root, kKeys + key, name);
  }

  std::filesystem::path root_;
  std::unique_ptr<platform::files::DriveFiles> drive_;
  platform::MemoryRegistry r_;
  std::vector<std::string> started_;
};

TEST_F(Startups, Windows98RestoreStartsEverythingInItsOrder) {
  Value(RegRoot::LocalMachine, "RunServices", "Svc", "SVC.EXE");
  Value(RegRoot::LocalMachine, "Run", "Lm", "LM.EXE");
  Value(RegRoot::CurrentUser, "Run", "Cu", "CU.EXE");
  Value(RegRoot::CurrentUser, "RunOnce", "Once", "ONCE.EXE");
  Value(RegRoot::CurrentUser, "RunServices", "UserSvc", "USERSVC.EXE");
  WinIni ini{*drive_, "C:\\WINDOWS\\WIN.INI", r_, [this](const std::string& p) { started_.push_back("ini " + p); }};
  StartupItems items = Items(false);
  items.winIni = &ini;

  ASSERT_TRUE(SuspendStartups(items, kMoveSuspend));
  EXPECT_TRUE(Parked(RegRoot::LocalMachine, "RunServices", "Svc"));
  EXPECT_TRUE(Parked(RegRoot::CurrentUser, "RunServices", "UserSvc"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "WINDOWS" / "Start Menu" / "Programs" / "StartUp" / "Tray.lnk"));
  // The program's own entry for the next start.
  Value(RegRoot::CurrentUser, "RunOnce", "Zarnix", "\"C:\\ZARNIX\\ZARNIX.EXE\" 2");

  EXPECT_FALSE(RestoreStartups(items));
  EXPECT_EQ(started_, (std::vector<std::string>{"SVC.EXE", "LM.EXE", "CU.EXE", "ini CLOCK.EXE", "open " +
                                                std::string(kStartup), "ONCE.EXE"}));
  EXPECT_FALSE(r_.GetValue(RegRoot::CurrentUser, kKeys + "RunOnce", "Zarnix"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "WINDOWS" / "Start Menu" / "Programs" / "StartUp" / "Tray.lnk"));
  // Not started, but not left parked either.
  EXPECT_EQ(r_.GetValue(RegRoot::CurrentUser, kKeys + "RunServices", "UserSvc"), RegValue::String("USERSVC.EXE"));
  EXPECT_FALSE(r_.KeyExists(RegRoot::CurrentUser, kKeys + "RunServices<Save>"));
}

TEST_F(Startups, XpWithParkedServicesRestoresWithoutStartingAndAsksForARestart) {
  Value(RegRoot::LocalMachine, "Run", "Lm", "LM.EXE");
  const std::string service = std::string(kServicesKey) + "\\Spooler";
  r_.CreateKey(RegRoot::LocalMachine, service);
  r_.SetValue(RegRoot::LocalMachine, service, "Type", RegValue::Dword(16));
  r_.SetValue(RegRoot::LocalMachine, service, "Start", RegValue::Dword(2));
  r_.CreateKey(RegRoot::LocalMachine, std::string(kSafeBootMinimalKey) + "\\PlugPlay");
  StartupItems items = Items(true);

  ASSERT_TRUE(SuspendStartups(items, kMoveSuspend));
  EXPECT_EQ(r_.GetValue(RegRoot::LocalMachine, service, "Start"), RegValue::Dword(4));
  EXPECT_TRUE(RestoreStartups(items));
  EXPECT_TRUE(started_.empty());
  EXPECT_EQ(r_.GetValue(RegRoot::LocalMachine, service, "Start"), RegValue::Dword(2));
  EXPECT_EQ(r_.GetValue(RegRoot::LocalMachine, kKeys + "Run", "Lm"), RegValue::String("LM.EXE"));
  // Nothing parked any more: the next start restores nothing.
  EXPECT_FALSE(RestoreStartups(items));
  EXPECT_TRUE(started_.empty());
}

TEST_F(Startups, AFailedSuspendStopsThere) {
  // Without the safe-boot list the machine's services cannot be parked:
  // the user's keys are parked, the startup folder is not reached.
  Value(RegRoot::CurrentUser, "Run", "Cu", "CU.EXE");
  StartupItems items = Items(true);
  EXPECT_FALSE(SuspendStartups(items, kMoveSuspend));
  EXPECT_TRUE(Parked(RegRoot::CurrentUser, "Run", "Cu"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "WINDOWS" / "Start Menu" / "Programs" / "StartUp" / "Tray.lnk"));
  EXPECT_FALSE(RestoreStartups(items));
  EXPECT_EQ(r_.GetValue(RegRoot::CurrentUser, kKeys + "Run", "Cu"), RegValue::String("CU.EXE"));
}

}  // namespace
}  // namespace zarnix::system::restart
