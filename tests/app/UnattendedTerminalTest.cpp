// The window program started unattended from a shell, without a display:
// on a terminal it prints what it logs, in a pipe it keeps quiet, and a run
// that could not work a drive ends with a non-zero status and says why in
// the log.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "tests/TestPaths.h"
#include "tests/support/ShellRun.h"
#include "tests/support/TextFiles.h"

namespace {

namespace fs = std::filesystem;
using zarnix::testing::Ran;
using zarnix::testing::RunShell;

std::string QuoteForShell(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

using zarnix::testing::ReadText;

class UnattendedTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v mkfs.fat >/dev/null 2>&1 && command -v script >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "mkfs.fat or script missing";
    }
    bin_ = zarnix::test::BinaryDir() / "bin";
    for (const char* p : {"zarnix", "zarnix-machine", "dudozav"}) {
      if (!fs::exists(bin_ / p)) GTEST_SKIP() << p << " not built";
    }
    dir_ = zarnix::test::BinaryDir() / "test-app-unattended" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    machine_ = dir_ / "m";
    const fs::path image = dir_ / "d.img";
    const std::string tool = QuoteForShell((bin_ / "zarnix-machine").string()) + " --machine " + QuoteForShell(machine_.string());
    ASSERT_EQ(RunShell(tool + " init").status, 0);
    ASSERT_EQ(RunShell("mkfs.fat -C -F 16 -s 1 " + QuoteForShell(image.string()) + " 8192").status, 0);
    ASSERT_EQ(RunShell(tool + " add-drive D: " + QuoteForShell(image.string())).status, 0);
    fs::create_directories(machine_ / "drives" / "C" / "Program Files" / "Zarnix");
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The program without any display, its standard output a pipe or, with
  // onTerminal, a pseudo-terminal.
  Ran Zarnix(const std::string& arguments, bool onTerminal) {
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                QuoteForShell((bin_ / "zarnix").string()) + " --machine " + QuoteForShell(machine_.string()) + " " +
                                arguments;
    return RunShell(onTerminal ? "script -qec " + QuoteForShell(command) + " /dev/null" : command);
  }

  std::string Log() const { return ReadText(machine_ / "drives" / "C" / "Program Files" / "Zarnix" / "Zarnix.log"); }

  fs::path bin_, dir_, machine_;
};

TEST_F(UnattendedTerminalTest, ARunTypedAtATerminalPrintsItsSummary) {
  const Ran typed = Zarnix("D:", true);
  EXPECT_EQ(typed.status, 0) << typed.output;
  EXPECT_NE(typed.output.find("Defrag D:"), std::string::npos) << typed.output;
  EXPECT_NE(typed.output.find("Free space = "), std::string::npos) << typed.output;
  EXPECT_NE(Log().find("Defrag D:"), std::string::npos);

  // From a pipe (cron, a script) the log alone has it.
  const Ran piped = Zarnix("D:", false);
  EXPECT_EQ(piped.status, 0) << piped.output;
  EXPECT_EQ(piped.output.find("Defrag D:"), std::string::npos) << piped.output;
}

TEST_F(UnattendedTerminalTest, ADriveThatDoesNotExistFailsTheRunAndIsLogged) {
  const Ran typed = Zarnix("X:", true);
  EXPECT_NE(typed.status, 0) << typed.output;
  EXPECT_NE(typed.output.find("X: is not a drive of this machine"), std::string::npos) << typed.output;
  EXPECT_NE(Log().find("X: is not a drive of this machine"), std::string::npos) << Log();
  const Ran piped = Zarnix("X:", false);
  EXPECT_NE(piped.status, 0) << piped.output;
}

TEST_F(UnattendedTerminalTest, AHostFolderDriveCannotBeWorkedAndFailsTheRun) {
  // C: of a machine is a folder of the host: files only, nothing to defragment.
  const Ran typed = Zarnix("C:", true);
  EXPECT_NE(typed.status, 0) << typed.output;
  EXPECT_NE(typed.output.find("C: is a folder of the host"), std::string::npos) << typed.output;
}

}  // namespace
