// The machine's table of host programs for Windows' tools (machine.ini
// [Tools]), the default machine's choice of them, and starting one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/DetachedProgram.h"
#include "platform/machine/Machine.h"
#include "platform/machine/ToolPrograms.h"
#include "tests/platform/MachineTestSupport.h"
#include "tests/support/ResultAssert.h"
#include "tests/support/TextFiles.h"

namespace zarnix::platform {
namespace {

using zarnix::testing::ReadText;
using zarnix::testing::WriteText;

using testing::TempDir;

TEST(ToolPrograms, MachineIniKeepsTheToolTableAndNamesWindowsProgramsInUpperCase) {
  TempDir dir;
  auto machine = Machine::Create(dir / "m", Edition::WinXP, 256);
  ASSERT_TRUE(machine) << machine.error().message;
  EXPECT_TRUE(machine->Config().tools.empty());
  ASSERT_TRUE(Succeeded(machine->Update(
      [](MachineConfig& c) -> Result<void> {
        c.tools["EVENTVWR.EXE"] = "/usr/bin/logs";
        return Ok();
      })));
  // Edited by hand: any case, a comment kept.
  std::string ini = ReadText(machine->IniFile());
  ASSERT_NE(ini.find("[Tools]\nEVENTVWR.EXE=/usr/bin/logs"), std::string::npos) << ini;
  WriteText(machine->IniFile(), ini + "; the monitor\nperfmon.exe=/opt/monitor/bin/monitor\n");
  auto reopened = Machine::Open(dir / "m");
  ASSERT_TRUE(reopened) << reopened.error().message;
  const std::map<std::string, std::string> expected{{"EVENTVWR.EXE", "/usr/bin/logs"},
                                                    {"PERFMON.EXE", "/opt/monitor/bin/monitor"}};
  EXPECT_EQ(reopened->Config().tools, expected);
  // A later change of something else keeps the table and the comment.
  ASSERT_TRUE(reopened->Update([](MachineConfig& c) -> Result<void> { c.memoryMb = 128; return Ok(); }));
  const std::string rewritten = ReadText(reopened->IniFile());
  EXPECT_NE(rewritten.find("; the monitor"), std::string::npos);
  EXPECT_EQ(Machine::Open(dir / "m")->Config().tools, expected);
}

TEST(ToolPrograms, AnEntryThatIsNotAProgramNameOrNamesNoHostProgramIsRefused) {
  for (const char* entry : {"C:\\WINDOWS\\ASD.EXE=/usr/bin/asd", "ASD.EXE="}) {
    SCOPED_TRACE(entry);
    TempDir dir;
    auto machine = Machine::Create(dir / "m", Edition::Win98SE, 64);
    ASSERT_TRUE(machine) << machine.error().message;
    WriteText(machine->IniFile(), ReadText(machine->IniFile()) + "[Tools]\n" + entry + "\n");
    auto refused = Machine::Open(dir / "m");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("[Tools]"), std::string::npos) << refused.error().message;
  }
}

TEST(ToolPrograms, DefaultMachineTakesTheFirstInstalledViewerAndMonitor) {
  const std::map<std::string, std::string> installed{{"ksystemlog", "/usr/bin/ksystemlog"},
                                                     {"xfce4-log-viewer", "/usr/bin/xfce4-log-viewer"},
                                                     {"lxtask", "/usr/bin/lxtask"}};
  const auto find = [&](const std::string& name) {
    const auto it = installed.find(name);
    return it == installed.end() ? std::string() : it->second;
  };
  const std::map<std::string, std::string> expected{{"EVENTVWR.EXE", "/usr/bin/ksystemlog"},
                                                    {"PERFMON.EXE", "/usr/bin/lxtask"}};
  EXPECT_EQ(DefaultToolPrograms(find), expected);
  EXPECT_TRUE(DefaultToolPrograms([](const std::string&) { return std::string(); }).empty());
}

TEST(ToolPrograms, FindOnPathTakesExecutablesFromAbsoluteFoldersOnly) {
  TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "other");
  WriteText(dir / "bin" / "viewer", "#!/bin/true\n");
  ::chmod((dir / "bin" / "viewer").c_str(), 0755);
  WriteText(dir / "other" / "plain", "not a program\n");
  ::chmod((dir / "other" / "plain").c_str(), 0644);
  const std::string path = "relative/bin::" + (dir / "other").string() + ":" + (dir / "bin").string();
  EXPECT_EQ(FindOnPath("viewer", path), (dir / "bin" / "viewer").string());
  EXPECT_EQ(FindOnPath("plain", path), "");  // not executable
  EXPECT_EQ(FindOnPath("bin/viewer", path), "");
  // The current folder is never searched, even through an empty entry.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir / "bin");
  EXPECT_EQ(FindOnPath("viewer", ":"), "");
  std::filesystem::current_path(cwd);
}

TEST(ToolPrograms, ADetachedProgramGetsEachArgumentWholeAndAMissingOneIsAnError) {
  TempDir dir;
  const std::filesystem::path target = dir / "a folder with blanks" / "made by touch";
  std::filesystem::create_directories(target.parent_path());
  ASSERT_TRUE(StartDetachedProgram({"touch", target.string()}).ok());
  // The program runs on its own; wait for it to have done its work.
  for (int i = 0; i < 200 && !std::filesystem::exists(target); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));

  const Result<void> missing = StartDetachedProgram({(dir / "no-such-program").string()});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_NE(missing.error().message.find("no-such-program"), std::string::npos);
  EXPECT_FALSE(StartDetachedProgram({}).ok());
}

}  // namespace
}  // namespace zarnix::platform
