// The conventions every built command-line program keeps, checked on the
// programs themselves: --version, --help on the program and each of its
// commands (with the exit codes), one error style for an unknown option,
// and the one --machine option in both of its spellings.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/ProgramVersion.h"
#include "tests/TestPaths.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;
namespace fs = std::filesystem;

namespace {

struct Ran {
  int status;
  std::string out;  // stdout and stderr together
};

fs::path Program(const std::string& name) { return zarnix::test::BinaryDir() / "bin" / name; }

// Runs a built program with the arguments, the output of both streams kept.
Ran RunProgram(const std::string& name, const std::vector<std::string>& args) {
  std::string line = ShellQuote(Program(name).string());
  for (const std::string& a : args) line += " " + ShellQuote(a);
  int st = -1;
  // Without a display the window program must not try to open one.
  const std::string out = RunCommand("{ env -u DISPLAY -u WAYLAND_DISPLAY " + line + " 2>&1; }", &st);
  return {st, out};
}

struct ProgramCase {
  const char* name;
  std::vector<std::vector<std::string>> commands;  // each command's words before --help
};

class CliPrograms : public ::testing::TestWithParam<ProgramCase> {
 protected:
  void SetUp() override {
    if (!fs::exists(Program(GetParam().name))) GTEST_SKIP() << GetParam().name << " is not built";
  }
};

TEST_P(CliPrograms, VersionHelpAndUnknownOptions) {
  const ProgramCase& c = GetParam();
  const Ran version = RunProgram(c.name, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string(c.name) + " " + platform::ProgramVersion() + "\n");
  EXPECT_TRUE(std::regex_match(std::string(platform::ProgramVersion()), std::regex(R"(\d+\.\d+(\.\d+)?)")));

  const Ran help = RunProgram(c.name, {"--help"});
  EXPECT_EQ(help.status, 0) << help.out;
  EXPECT_NE(help.out.find("Exit status:"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--machine DIR"), std::string::npos) << help.out;
  for (std::vector<std::string> command : c.commands) {
    command.push_back("--help");
    const Ran r = RunProgram(c.name, command);
    EXPECT_EQ(r.status, 0) << command[0] << ": " << r.out;
    EXPECT_NE(r.out.find("Usage: " + std::string(c.name) + " " + command[0]), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Exit status:"), std::string::npos) << command[0] << ": " << r.out;
  }

  const Ran bogus = RunProgram(c.name, {"--bogus"});
  EXPECT_EQ(bogus.status, 2) << bogus.out;
  EXPECT_EQ(bogus.out.rfind(std::string(c.name) + ": ", 0), 0u) << bogus.out;
  EXPECT_NE(bogus.out.find("--bogus"), std::string::npos) << bogus.out;
}

INSTANTIATE_TEST_SUITE_P(
    All, CliPrograms,
    ::testing::Values(ProgramCase{"zarnix-cli", {{"analyze"}, {"defrag"}, {"check"}, {"drivetest"}}},
                      ProgramCase{"zarnix-machine", {{"init"}, {"add-drive"}, {"remove-drive"}, {"show"}, {"boot"}, {"reg"}}},
                      ProgramCase{"dudozav", {{"r"}, {"s"}, {"c"}}},
                      // The window program keeps its Windows command line; only its own
                      // options follow these conventions.
                      ProgramCase{"zarnix", {}}),
    [](const ::testing::TestParamInfo<ProgramCase>& i) {
      std::string n = i.param.name;
      for (char& ch : n) {
        if (ch == '-') ch = '_';
      }
      return n;
    });

// One machine reached through --machine DIR and --machine=DIR by each
// program, the option before or after the command.
TEST(CliPrograms, EveryProgramTakesTheMachineOptionInBothSpellings) {
  for (const char* p : {"zarnix-cli", "zarnix-machine", "dudozav"}) {
    if (!fs::exists(Program(p))) GTEST_SKIP() << p << " is not built";
  }
  TempDir dir;
  const std::string m = (dir.path() / "m").string();
  ASSERT_EQ(RunProgram("zarnix-machine", {"--machine=" + m, "init", "--edition", "98SE"}).status, 0);
  FatImage img = FatImage::Create(dir.path() / "d.img", {.fatBits = 16, .clusters = 5000});
  img.AddFile("/A.TXT", std::string(3000, 'a'));
  const Ran added = RunProgram("zarnix-machine", {"add-drive", "D", img.path().string(), "--machine", m});
  ASSERT_EQ(added.status, 0) << added.out;
  EXPECT_NE(RunProgram("zarnix-machine", {"show", "--machine=" + m}).out.find("D: "), std::string::npos);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--machine", m, "analyze", "D:", "--no-map"},
        std::vector<std::string>{"analyze", "D:", "--no-map", "--machine=" + m}}) {
    const Ran r = RunProgram("zarnix-cli", args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("D: FAT volume"), std::string::npos) << r.out;
  }
  const Ran restart = RunProgram("dudozav", {"--machine=" + m, "r"});
  EXPECT_EQ(restart.status, 0) << restart.out;
  EXPECT_TRUE(fs::exists(fs::path(m) / "state" / "restart-request"));
  const Ran shutdown = RunProgram("dudozav", {"s", "--machine", m});
  EXPECT_EQ(shutdown.status, 0) << shutdown.out;
}

}  // namespace
