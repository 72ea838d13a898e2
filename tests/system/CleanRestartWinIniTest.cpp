// The "load" and "run" lines of WIN.INI parked in the program's settings
// and brought back, on a host-folder C: drive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "infra/RegistryAccess.h"
#include "platform/files/host/HostDriveFiles.h"
#include "platform/registry/MemoryRegistry.h"
#include "system/restart/RunKeys.h"
#include "system/restart/WinIniLines.h"

namespace zarnix::system::restart {
namespace {

using platform::RegRoot;

// Refuses every change, as a registry file that cannot be written does.
class ReadOnlyRegistry final : public platform::Registry {
 public:
  explicit ReadOnlyRegistry(platform::Registry& inner) : inner_(inner) {}
  bool KeyExists(RegRoot r, const std::string& p) override { return inner_.KeyExists(r, p); }
  platform::RegStatus CreateKey(RegRoot, const std::string&) override { return platform::kRegWriteFault; }
  platform::RegStatus DeleteKey(RegRoot, const std::string&) override { return platform::kRegWriteFault; }
  std::optional<platform::RegValue> GetValue(RegRoot r, const std::string& p, const std::string& n) override {
    return inner_.GetValue(r, p, n);
  }
  platform::RegStatus SetValue(RegRoot, const std::string&, const std::string&, const platform::RegValue&) override {
    return platform::kRegWriteFault;
  }
  platform::RegStatus DeleteValue(RegRoot, const std::string&, const std::string&) override {
    return platform::kRegWriteFault;
  }
  std::vector<std::string> ValueNames(RegRoot r, const std::string& p) override { return inner_.ValueNames(r, p); }
  std::vector<std::string> SubKeyNames(RegRoot r, const std::string& p) override { return inner_.SubKeyNames(r, p); }
  platform::RegStatus Apply(RegRoot, const std::vector<platform::RegEdit>&) override { return platform::kRegWriteFault; }

 private:
  platform::Registry& inner_;
};

const char* const kWinIni =
    "; for 16-bit app support\r\n[windows]\r\nload=C:\\TOOLS\\CLOCK.EXE SYSMON.EXE\r\nrun=C:\\NET\\MAIL.EXE,AGENT.EXE\r\n"
    "NullPort=None\r\n\r\n[Desktop]\r\nWallpaper=(None)\r\n";

class WinIniLines : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("winini-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "WINDOWS");
    std::ofstream(root_ / "WINDOWS" / "WIN.INI", std::ios::binary) << kWinIni;
    platform::files::FileStatus status = 0;
    drive_ = platform::files::OpenHostDrive(root_, status);
    ASSERT_NE(drive_, nullptr);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string Text() {
    std::ifstream in(root_ / "WINDOWS" / "WIN.INI", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  WinIni Ini(platform::Registry& registry) {
    return WinIni{*drive_, "C:\\WINDOWS\\win.ini", registry, [this](const std::string& p) { started_.push_back(p); }};
  }
  std::string Setting(const char* name) {
    const auto v = registry_.GetValue(RegRoot::LocalMachine, kSettingsKeyPath, name);
    return v ? v->text : "<none>";
  }

  std::filesystem::path root_;
  std::unique_ptr<platform::files::DriveFiles> drive_;
  platform::MemoryRegistry registry_;
  std::vector<std::string> started_;
};

TEST_F(WinIniLines, SuspendAndRestoreGiveBackTheFileByteForByte) {
  WinIni ini = Ini(registry_);
  for (int round = 0; round < 2; ++round) {  // a second suspend must not park the emptied lines
    ASSERT_TRUE(MoveWinIniLine(ini, "load", kMoveSuspend));
    ASSERT_TRUE(MoveWinIniLine(ini, "run", kMoveSuspend));
  }
  EXPECT_EQ(Setting("load"), "C:\\TOOLS\\CLOCK.EXE SYSMON.EXE");
  EXPECT_EQ(Setting("run"), "C:\\NET\\MAIL.EXE,AGENT.EXE");
  EXPECT_NE(Text().find("\r\nload=\r\nrun=\r\nNullPort=None\r\n"), std::string::npos) << Text();

  ASSERT_TRUE(MoveWinIniLine(ini, "load", kMoveStartNow));
  ASSERT_TRUE(MoveWinIniLine(ini, "run", kMoveStartNow));
  EXPECT_EQ(Text(), kWinIni);
  EXPECT_EQ(Setting("load"), "");
  EXPECT_EQ(started_, (std::vector<std::string>{"C:\\TOOLS\\CLOCK.EXE", "SYSMON.EXE", "C:\\NET\\MAIL.EXE", "AGENT.EXE"}));

  // Nothing parked: the restore leaves the user's lines alone.
  started_.clear();
  ASSERT_TRUE(MoveWinIniLine(ini, "load", kMoveStartNow));
  EXPECT_EQ(Text(), kWinIni);
  EXPECT_TRUE(started_.empty());
}

TEST_F(WinIniLines, ALineIsEmptiedOnlyOnceItsTextIsSaved) {
  ReadOnlyRegistry readOnly(registry_);
  WinIni ini = Ini(readOnly);
  EXPECT_FALSE(MoveWinIniLine(ini, "load", kMoveSuspend));
  EXPECT_EQ(Text(), kWinIni);
}

}  // namespace
}  // namespace zarnix::system::restart
