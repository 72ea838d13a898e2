// The window program's command line: its own options through CLI11 beside
// the Windows command line, whose words are never taken for options; the
// installed program refuses the developer's picture and script modes,
// which only zarnix-scripted takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/WindowProgram.h"
#include "platform/ProgramOptions.h"
#include "tests/TestPaths.h"
#include "tests/fat/FatImageFixture.h"
#include "tests/devprograms/ScriptedProgram.h"
#include "tests/support/ShellRun.h"

namespace zarnix::app {
namespace {

namespace fs = std::filesystem;

// The former hidden options of zarnix, each with the words that followed
// it; zarnix-scripted still takes them.
const std::vector<std::vector<std::string>> kDeveloperModes = {
    {"--screenshot", "x.png"},
    {"--screenshot", "x.png", "--tools-shot", "fragmented:D"},
    {"--screenshot", "x.png", "--prefs-shot", "Drives"},
    {"--menus-shot", "shots"},
    {"--screenshot", "x.png", "--vm-stage-shot", "1"},
    {"--screenshot", "x.png", "--analyze-first", "D:"},
    {"--screenshot", "x.png", "--defrag-first", "D:"},
    {"--screenshot", "x.png", "--defrag-first", "D:", "--during-defrag"},
    {"--script", "x"},
    {"--script", "x", "--message-shots", "shots"},
    {"--demo"},
};

// What one parse leaves: the status from ParseProgramArguments and the text it wrote to its two
// streams. The tests read err only to explain a failure or to check the program-name prefix.
struct Parsed {
  std::optional<int> status;  // set when the program would end at once
  std::string out, err;
};

// Runs the shared parser on the given words with fresh string streams, so each call's help or
// error text is captured apart from the console. The app must already have its options declared,
// since the parse only fills what was declared on it.
Parsed ParseWindow(CLI::App& app, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  Parsed p;
  p.status = platform::ParseProgramArguments(app, args, out, err);
  p.out = out.str();
  p.err = err.str();
  return p;
}

// Each case gives the words after the program name, the text CommandLineText must join them into,
// and the directory --machine names. For example {"--machine", "/m", "2"} leaves "2" as the
// command line and "/m" as machineDir. Words such as "-", "/defrag" or "c:\temp" must reach the
// command line unchanged. --machine may come before or after them, in the spaced or the = form.
TEST(WindowProgramOptions, WindowsCommandLineWordsAreKeptAsGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string commandLine;
    std::optional<std::string> machine;
  };
  const Case cases[] = {
      {{}, "", std::nullopt},
      {{"-"}, "-", std::nullopt},
      {{"0"}, "0", std::nullopt},
      {{"1"}, "1", std::nullopt},
      {{"^1E"}, "^1E", std::nullopt},
      {{"D:", "E:"}, "D: E:", std::nullopt},
      {{"c,e"}, "c,e", std::nullopt},
      {{"/defrag", "c:\\temp"}, "/defrag c:\\temp", std::nullopt},
      {{"--machine", "/m", "2"}, "2", "/m"},
      {{"^3C", "--machine=/m"}, "^3C", "/m"},
      {{"--machine", "/m", "-"}, "-", "/m"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The trace joins the words with spaces, so a failing case names itself in the test output.
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    // A fresh app and WindowStart for each case, because the declared options write into the start
    // they were declared with.
    CLI::App app("window", "zarnix");
    WindowStart start;
    DeclareWindowOptions(app, start);
    const Parsed p = ParseWindow(app, c.args);
    // An empty status means the parse let the program go on; err is printed only when it ended
    // instead.
    EXPECT_FALSE(p.status.has_value()) << p.err;
    EXPECT_EQ(start.CommandLineText(), c.commandLine);
    EXPECT_EQ(start.machineDir, c.machine);
  }
}

// Each developer mode sits between --machine and a trailing command-line word. The scripted parser
// must take the mode's words as its own and still leave exactly "^1E" as the command line.
TEST(WindowProgramOptions, TheScriptedProgramTakesTheDeveloperModesBesideTheCommandLine) {
  for (const std::vector<std::string>& mode : kDeveloperModes) {
    SCOPED_TRACE(mode.front() + " ... " + mode.back());
    CLI::App app("scripted", "zarnix-scripted");
    ScriptedOptions options;
    DeclareScriptedOptions(app, options);
    std::vector<std::string> args = {"--machine", "/m"};
    args.insert(args.end(), mode.begin(), mode.end());
    args.push_back("^1E");
    const Parsed p = ParseWindow(app, args);
    EXPECT_FALSE(p.status.has_value()) << p.err;
    EXPECT_EQ(options.start.CommandLineText(), "^1E");
  }
  // A mode that shapes a picture without the picture is a mistake.
  for (const std::vector<std::string>& lonely :
       {std::vector<std::string>{"--tools-shot", "detail:D"}, {"--screenshot", "x.png", "--during-defrag"},
        {"--message-shots", "shots"}}) {
    // Each of these words comes here without the mode it shapes. The parse must end with the usage
    // status, and err must start with the scripted program's name.
    CLI::App app("scripted", "zarnix-scripted");
    ScriptedOptions options;
    DeclareScriptedOptions(app, options);
    const Parsed p = ParseWindow(app, lonely);
    EXPECT_EQ(p.status, platform::kExitUsage) << lonely.front();
    // rfind with position 0 only looks for a match at the very start, so a result of 0 means err
    // begins with the prefix.
    EXPECT_EQ(p.err.rfind("zarnix-scripted: ", 0), 0u) << p.err;
  }
}

// The built program, started without a display: the developer modes are
// refused before a machine is opened, and the help names none of them.
TEST(WindowProgramOptions, TheInstalledProgramRefusesEveryDeveloperMode) {
  // Runs the real binary through a shell. When it was not built there is nothing to run, so the
  // test skips rather than fails.
  const fs::path zarnix = zarnix::test::BinaryDir() / "bin" / "zarnix";
  if (!fs::exists(zarnix)) GTEST_SKIP() << "zarnix is not built";
  const fs::path machine = zarnix::test::BinaryDir() / "test-app-window-options" / "m";
  // Only the parent is made fresh; the machine directory itself is named but never created. If it
  // appears later, the program got past option parsing.
  fs::remove_all(machine.parent_path());
  fs::create_directories(machine.parent_path());
  // Both display variables are unset and Qt is forced onto its offscreen platform, so no window
  // can open, and timeout bounds a run that hangs. Every path is quoted for the shell.
  const std::string run = "cd " + testing::ShellQuote(machine.parent_path().string()) +
                          " && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen timeout 120 " +
                          testing::ShellQuote(zarnix.string()) + " --machine " +
                          testing::ShellQuote(machine.string());
  for (const std::vector<std::string>& mode : kDeveloperModes) {
    std::string words;
    for (const std::string& w : mode) words += " " + testing::ShellQuote(w);
    SCOPED_TRACE(words);
    const testing::Ran r = testing::RunShell(run + words);
    // Status 2 is the refusal. The output must begin with "zarnix: " and mention the refused
    // option's first word.
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_EQ(r.output.rfind("zarnix: ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find(mode.front()), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(machine)) << "the machine was made before the option was refused";
    // Removing the machine after each mode keeps one mode that made it from failing every later
    // mode too.
    fs::remove_all(machine);
  }
  const testing::Ran help = testing::RunShell(run + " --help");
  EXPECT_EQ(help.status, 0) << help.output;
  // --help must exit 0 and contain "^NX", yet name none of the developer options' first words.
  EXPECT_NE(help.output.find("^NX"), std::string::npos) << help.output;
  for (const std::vector<std::string>& mode : kDeveloperModes) {
    EXPECT_EQ(help.output.find(mode.front()), std::string::npos) << help.output;
  }
  const testing::Ran version = testing::RunShell(run + " --version");
  EXPECT_EQ(version.status, 0) << version.output;
  // --version prints the program name, a space and ProgramVersion on one line, and nothing else.
  EXPECT_EQ(version.output, std::string("zarnix ") + platform::ProgramVersion() + "\n");
  fs::remove_all(machine.parent_path());
}

}  // namespace
}  // namespace zarnix::app
