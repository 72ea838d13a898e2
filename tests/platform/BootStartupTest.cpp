// RunOnce and Run entries at a machine's start, the restart request, and
// `zarnix-machine boot` end to end with real child processes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/MachineTool.h"
#include "platform/boot/MachineBoot.h"
#include "platform/boot/RestartRequest.h"
#include "platform/boot/StartupCommand.h"
#include "platform/machine/MachinePrograms.h"
#include "tests/platform/BootTestSupport.h"

namespace zarnix::testing {
namespace {

using platform::RegRoot;
using platform::RegValue;

const fs::path kBin = "/opt/zarnix/bin";

void AddEntry(BootMachineFixture& f, RegRoot root, const char* key, const std::string& name,
              const std::string& command) {
  ASSERT_EQ(f.Registry().CreateKey(root, key), platform::kRegOk);
  ASSERT_EQ(f.Registry().SetValue(root, key, name, RegValue::String(command)), platform::kRegOk);
}

int Boot(BootMachineFixture& f, RecordingRunner& runner, bool run, std::string& out) {
  std::ostringstream s;
  platform::BootOptions options;
  options.run = run;
  options.programFolder = kBin;
  const int rc = platform::BootMachine(f.Machine(), f.Registry(), options, runner.Runner(), s);
  out = s.str();
  return rc;
}

TEST(BootStartup, RunOnceEntriesAreRemovedBeforeTheyRunInWindowsOrder) {
  BootMachineFixture f;
  const std::string m = f.Machine().Folder().string();
  AddEntry(f, RegRoot::LocalMachine, platform::kRunOnceKey, "Zarnix", "\"C:\\PROGRA~1\\ZARNIX\\Zarnix.exe\" ^1C");
  AddEntry(f, RegRoot::LocalMachine, platform::kRunOnceKey, "Setup", "C:\\WINDOWS\\setup.exe /q");
  AddEntry(f, RegRoot::CurrentUser, platform::kRunOnceKey, "Zarnix",
           "\"C:\\Program Files\\Zarnix\\Dudozav.exe\" c");
  AddEntry(f, RegRoot::LocalMachine, platform::kRunKey, "Tray", "C:\\Program Files\\Zarnix\\zarnix.EXE 2");
  AddEntry(f, RegRoot::CurrentUser, platform::kRunKey, "Other", "C:\\Tools\\Zarnix.exe 0");

  RecordingRunner runner;
  // Which "Zarnix" RunOnce values (HKLM, HKCU) still exist as each program starts.
  std::vector<std::pair<bool, bool>> presentWhenRun;
  runner.onRun = [&](const std::vector<std::string>&) {
    auto present = [&](RegRoot root) {
      return f.Registry().GetValue(root, platform::kRunOnceKey, "Zarnix").has_value();
    };
    presentWhenRun.emplace_back(present(RegRoot::LocalMachine), present(RegRoot::CurrentUser));
  };
  std::string out;
  EXPECT_EQ(Boot(f, runner, true, out), 0) << out;

  const std::vector<std::vector<std::string>> expected = {
      {(kBin / "zarnix").string(), "--machine", m, "^1C"},
      {(kBin / "dudozav").string(), "--machine", m, "c"},
      {(kBin / "zarnix").string(), "--machine", m, "2"},
  };
  EXPECT_EQ(runner.calls, expected) << out;
  EXPECT_EQ(presentWhenRun, (std::vector<std::pair<bool, bool>>{{false, true}, {false, false}, {false, false}}));
  EXPECT_TRUE(f.Registry().ValueNames(RegRoot::LocalMachine, platform::kRunOnceKey).empty());
  EXPECT_TRUE(f.Registry().ValueNames(RegRoot::CurrentUser, platform::kRunOnceKey).empty());
  // Run entries stay: they run at every start.
  EXPECT_EQ(f.Registry().ValueNames(RegRoot::LocalMachine, platform::kRunKey), std::vector<std::string>{"Tray"});
  EXPECT_EQ(f.Registry().ValueNames(RegRoot::CurrentUser, platform::kRunKey), std::vector<std::string>{"Other"});
  EXPECT_NE(out.find("RunOnce HKLM \"Setup\": C:\\WINDOWS\\setup.exe /q\n  Removed from the registry\n"
                     "  Not a program of this project; listed only\n"),
            std::string::npos)
      << out;
  // Step order of the log: renames, paging files, RunOnce HKLM, RunOnce HKCU, Run HKLM, Run HKCU.
  std::size_t last = 0;
  for (const char* step : {"Restart request:", "Pending file renames:", "Paging files:", "RunOnce HKLM",
                           "RunOnce HKCU", "Run HKLM", "Run HKCU", "Start-up finished"}) {
    const std::size_t at = out.find(step, last);
    ASSERT_NE(at, std::string::npos) << step << " missing or out of order in\n" << out;
    last = at;
  }
}

TEST(BootStartup, WithoutRunEntriesAreListedRemovedAndNothingStarts) {
  BootMachineFixture f;
  AddEntry(f, RegRoot::CurrentUser, platform::kRunOnceKey, "Zarnix", "\"C:\\PROGRA~1\\ZARNIX\\Zarnix.exe\" ^4C");
  RecordingRunner runner;
  std::string out;
  EXPECT_EQ(Boot(f, runner, false, out), 0) << out;
  EXPECT_TRUE(runner.calls.empty());
  EXPECT_TRUE(f.Registry().ValueNames(RegRoot::CurrentUser, platform::kRunOnceKey).empty());
  EXPECT_NE(out.find("Not run (boot --run would run: " + (kBin / "zarnix").string() + " --machine " +
                     f.Machine().Folder().string() + " ^4C)"),
            std::string::npos)
      << out;
}

TEST(BootStartup, ARestartAskedByAStartedProgramEndsTheStartUp) {
  BootMachineFixture f;
  AddEntry(f, RegRoot::LocalMachine, platform::kRunOnceKey, "Zarnix", "\"C:\\PROGRA~1\\ZARNIX\\Zarnix.exe\" ^1C");
  AddEntry(f, RegRoot::LocalMachine, platform::kRunOnceKey, "Later", "\"C:\\PROGRA~1\\ZARNIX\\Zarnix.exe\" 2");
  RecordingRunner runner;
  runner.onRun = [&](const std::vector<std::string>&) {
    // The stage writes its next stage and restarts, as the program does.
    AddEntry(f, RegRoot::CurrentUser, platform::kRunOnceKey, "Zarnix", "\"C:\\PROGRA~1\\ZARNIX\\Zarnix.exe\" ^3C");
    const auto recorded = platform::RecordRestartRequest(f.Machine(), platform::RestartKind::Restart);
    ASSERT_TRUE(recorded) << recorded.error().message;
  };
  std::string out;
  Boot(f, runner, true, out);
  ASSERT_EQ(runner.calls.size(), 1u) << out;
  EXPECT_EQ(runner.calls[0].back(), "^1C");
  EXPECT_NE(out.find("Start-up ended by a restart request"), std::string::npos) << out;
  // What did not run waits for the next start, and so does the request.
  EXPECT_EQ(f.Registry().ValueNames(RegRoot::LocalMachine, platform::kRunOnceKey), std::vector<std::string>{"Later"});
  EXPECT_TRUE(platform::ReadRestartRequest(f.Machine()).present);

  // The next start takes up the request and runs the next stage first.
  runner.calls.clear();
  runner.onRun = nullptr;
  EXPECT_EQ(Boot(f, runner, true, out), 0) << out;
  EXPECT_NE(out.find("Restart request: restart (taken up and removed)"), std::string::npos) << out;
  ASSERT_EQ(runner.calls.size(), 2u) << out;
  EXPECT_EQ(runner.calls[0].back(), "2");    // HKLM first
  EXPECT_EQ(runner.calls[1].back(), "^3C");  // then HKCU
  EXPECT_FALSE(platform::ReadRestartRequest(f.Machine()).present);
}

TEST(BootStartup, HostOptionsInAnEntryAreNeverPassedOn) {
  BootMachineFixture f;
  AddEntry(f, RegRoot::LocalMachine, platform::kRunOnceKey, "Zarnix",
           "\"C:\\PROGRA~1\\ZARNIX\\Zarnix.exe\" --machine /elsewhere 1");
  AddEntry(f, RegRoot::LocalMachine, platform::kRunOnceKey, "Shot",
           "\"C:\\PROGRA~1\\ZARNIX\\Zarnix.exe\" \"--screenshot=/tmp/x\"");
  RecordingRunner runner;
  std::string out;
  EXPECT_EQ(Boot(f, runner, true, out), 1) << out;
  EXPECT_TRUE(runner.calls.empty()) << out;
  EXPECT_NE(out.find("Not run: \"--machine\" is an option of the host program"), std::string::npos) << out;
  EXPECT_NE(out.find("Not run: \"--screenshot=/tmp/x\" is an option"), std::string::npos) << out;
}

TEST(BootStartup, TheRestartRequestIsTakenUpWhateverItSays) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"restart\n", "Restart request: restart (taken up and removed)"},
      {"shutdown\n", "Restart request: shutdown (taken up and removed)"},
      {"reboot now\n", "Restart request: not understood (\"reboot now\"); removed"},
  };
  for (const auto& [content, line] : cases) {
    BootMachineFixture f;
    std::filesystem::create_directories(f.Machine().StateFolder());
    std::ofstream(f.Machine().StateFolder() / platform::kRestartRequestFile) << content;
    RecordingRunner runner;
    std::string out;
    EXPECT_EQ(Boot(f, runner, true, out), 0) << out;
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(f.Machine().StateFolder() / platform::kRestartRequestFile)) << content;
  }
}

TEST(BootStartup, Windows9xRunsServiceEntriesFirst) {
  BootMachineFixture f(platform::Edition::WinMe);
  AddEntry(f, RegRoot::LocalMachine, platform::kRunOnceKey, "Zarnix", "\"C:\\PROGRA~1\\ZARNIX\\Zarnix.exe\" ^1C");
  AddEntry(f, RegRoot::LocalMachine, platform::kRunServicesOnceKey, "Once", "\"C:\\PROGRA~1\\ZARNIX\\Zarnix.exe\" 2");
  AddEntry(f, RegRoot::LocalMachine, platform::kRunServicesKey, "Svc", "C:\\WINDOWS\\svc.exe");
  RecordingRunner runner;
  std::string out;
  EXPECT_EQ(Boot(f, runner, true, out), 0) << out;
  ASSERT_EQ(runner.calls.size(), 2u) << out;
  EXPECT_EQ(runner.calls[0].back(), "2");
  EXPECT_EQ(runner.calls[1].back(), "^1C");
  EXPECT_TRUE(f.Registry().ValueNames(RegRoot::LocalMachine, platform::kRunServicesOnceKey).empty());
  EXPECT_EQ(f.Registry().ValueNames(RegRoot::LocalMachine, platform::kRunServicesKey), std::vector<std::string>{"Svc"});
  EXPECT_NE(out.find("WININIT.INI: none"), std::string::npos) << out;
}

TEST(BootStartup, CommandLinesSplitAsWindowsStartsThem) {
  struct Case {
    std::string line;
    std::optional<platform::StartupCommand> expected;
  };
  const std::vector<Case> cases = {
      {"\"C:\\Program Files\\Zarnix\\Zarnix.exe\" ^1C", {{"C:\\Program Files\\Zarnix\\Zarnix.exe", {"^1C"}}}},
      {"C:\\Program Files\\Zarnix\\Zarnix.exe 0", {{"C:\\Program Files\\Zarnix\\Zarnix.exe", {"0"}}}},
      {"C:\\PROGRA~1\\ZARNIX\\DUDOZAV.EXE c", {{"C:\\PROGRA~1\\ZARNIX\\DUDOZAV.EXE", {"c"}}}},
      {"tool /a \"two words\"  last ", {{"tool", {"/a", "two words", "last"}}}},
      {"\"C:\\x.exe\"", {{"C:\\x.exe", {}}}},
      {"\"C:\\x.exe", std::nullopt},
      {"C:\\x.exe \"open", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = platform::SplitStartupCommand(c.line);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->program, c.expected->program) << c.line;
    EXPECT_EQ(got->args, c.expected->args) << c.line;
  }
}

TEST(BootStartup, OnlyTheProgramFoldersExecutablesAreProjectPrograms) {
  const auto longForm = [](const std::string& folder) {
    return platform::EqualNoCase(folder, "C:\\PROGRA~1\\ZARNIX") ? std::string("C:\\Program Files\\Zarnix") : folder;
  };
  using platform::ProjectProgram;
  const std::vector<std::pair<std::string, ProjectProgram>> cases = {
      {"C:\\Program Files\\Zarnix\\Zarnix.exe", ProjectProgram::Zarnix},
      {"c:\\program files\\zarnix\\ZARNIX.EXE", ProjectProgram::Zarnix},
      {"C:\\PROGRA~1\\ZARNIX\\Dudozav.exe", ProjectProgram::Sibling},
      {"C:/Program Files/Zarnix/Dudozav.exe", ProjectProgram::Sibling},
      {"C:\\Tools\\Zarnix.exe", ProjectProgram::None},
      {"Zarnix.exe", ProjectProgram::None},
      {"C:\\Program Files\\Zarnix\\Zarnix.exe.bak", ProjectProgram::None},
      {"C:\\Program Files\\Zarnix\\sh", ProjectProgram::None},
  };
  for (const auto& [program, expected] : cases) {
    EXPECT_EQ(platform::ClassifyProgram(program, longForm), expected) << program;
  }
}

// The whole path with real processes: zarnix-machine's boot command
// starts a stand-in `zarnix` from the program folder by fork and exec.
TEST(BootStartup, MachineToolBootRunsTheHostProgramWithItsArguments) {
  BootMachineFixture f;
  const fs::path bin = f.Scratch() / "bin";
  fs::create_directories(bin);
  const fs::path record = f.Scratch() / "args.txt";
  {
    std::ofstream script(bin / "zarnix");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record.string() << "'; done\n";
  }
  ::chmod((bin / "zarnix").c_str(), 0755);
  // The argument would do harm if a shell ever saw it.
  AddEntry(f, RegRoot::LocalMachine, platform::kRunOnceKey, "Zarnix",
           "\"C:\\PROGRA~1\\ZARNIX\\Zarnix.exe\" \"; touch " + (f.Scratch() / "pwned").string() + "\" ^1C");
  platform::MachineToolContext context;
  context.programFolder = bin;
  std::ostringstream out, err;
  const int rc = platform::RunMachineTool({"--machine", f.Machine().Folder().string(), "boot", "--run"}, out, err,
                                          context);
  EXPECT_EQ(rc, 0) << out.str() << err.str();
  const auto bytes = ReadHostFile(record);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "--machine\n" + f.Machine().Folder().string() + "\n; touch " + (f.Scratch() / "pwned").string() +
                "\n^1C\n");
  EXPECT_FALSE(fs::exists(f.Scratch() / "pwned"));
  EXPECT_NE(out.str().find("Ended with exit code 0"), std::string::npos) << out.str();

  // A missing executable is a clear failure, and the entry is not run again.
  AddEntry(f, RegRoot::LocalMachine, platform::kRunOnceKey, "Zarnix", "\"C:\\PROGRA~1\\ZARNIX\\Dudozav.exe\" c");
  std::ostringstream out2, err2;
  EXPECT_EQ(platform::RunMachineTool({"--machine", f.Machine().Folder().string(), "boot", "--run"}, out2, err2,
                                     context),
            1);
  EXPECT_NE(out2.str().find("Could not start it: " + (bin / "dudozav").string()), std::string::npos) << out2.str();
  EXPECT_TRUE(f.Registry().ValueNames(RegRoot::LocalMachine, platform::kRunOnceKey).empty());
}

// A program the boot starts is one of the machine's own while it runs:
// the stand-in copies the machine's program record from inside and gives
// its own process id and executable to compare with.
TEST(BootStartup, AProgramTheBootStartsIsRecordedAsTheMachinesWhileItRuns) {
  BootMachineFixture f;
  const fs::path bin = f.Scratch() / "bin";
  fs::create_directories(bin);
  const fs::path seen = f.Scratch() / "seen.txt";
  const fs::path record = platform::MachinePrograms::FileIn(f.Machine().StateFolder());
  {
    std::ofstream script(bin / "zarnix");
    // The record is written just after the program was loaded: wait for it.
    script << "#!/bin/sh\nfor i in $(seq 50); do [ -s '" << record.string()
           << "' ] && break; sleep 0.1; done\necho \"$$\" > '" << seen.string() << "'\nreadlink /proc/$$/exe >> '" << seen.string()
           << "'\ncat '" << record.string() << "' >> '" << seen.string() << "'\n";
  }
  ::chmod((bin / "zarnix").c_str(), 0755);
  AddEntry(f, RegRoot::CurrentUser, platform::kRunOnceKey, "Zarnix", "\"C:\\PROGRA~1\\ZARNIX\\Zarnix.exe\" 2");
  platform::MachineToolContext context;
  context.programFolder = bin;
  std::ostringstream out, err;
  ASSERT_EQ(platform::RunMachineTool({"--machine", f.Machine().Folder().string(), "boot", "--run"}, out, err, context),
            0)
      << out.str() << err.str();
  std::istringstream lines([&] {
    const auto bytes = ReadHostFile(seen);
    return std::string(bytes.begin(), bytes.end());
  }());
  std::string pid, exe, recordLine;
  std::getline(lines, pid);
  std::getline(lines, exe);
  std::getline(lines, recordLine);
  ASSERT_FALSE(pid.empty());
  // id, start time, executable: the one that runs, not the boot's own.
  std::istringstream fields(recordLine);
  std::string id, ticks, executable;
  std::getline(fields, id, '\t');
  std::getline(fields, ticks, '\t');
  std::getline(fields, executable);
  EXPECT_EQ(id, pid) << recordLine;
  EXPECT_EQ(executable, exe) << recordLine;
  EXPECT_FALSE(ticks.empty());
}

TEST(BootStartup, BootUsageErrors) {
  BootMachineFixture f;
  platform::MachineToolContext context;
  const std::string m = f.Machine().Folder().string();
  const std::vector<std::vector<std::string>> cases = {
      {"--machine", m, "boot", "extra"},
      {"--machine", m, "show", "--run"},
  };
  for (const auto& args : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(platform::RunMachineTool(args, out, err, context), 2) << args[2];
    EXPECT_FALSE(err.str().empty());
  }
  std::ostringstream out, err;
  EXPECT_EQ(platform::RunMachineTool({"--machine", m, "boot", "--run"}, out, err, context), 1);
  EXPECT_NE(err.str().find("Cannot tell where the zarnix executable is installed"), std::string::npos);
}

}  // namespace
}  // namespace zarnix::testing
