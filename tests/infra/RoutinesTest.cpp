/*
 * Checks the file, path, process, waiting and special-folder routines against in-memory services.
 * Where the host is involved, it uses real processes and files under the build folder instead.
 * FakeFiles keeps a drive in maps keyed by upper-case paths, FakeNames answers a few fixed short
 * and long names, and FileBench adds the file service and a C: drive to the Bench. Host tests
 * start programs through HostProcessService and poll for their effects for up to two seconds.
 */
#include "tests/TestPaths.h"
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "InfraFakes.h"
#include "platform/registry/MemoryRegistry.h"
#include "infra/MachineFiles.h"
#include "infra/HostProcessService.h"
#include "infra/Paths.h"
#include "infra/Processes.h"
#include "infra/TextRoutines.h"
#include "infra/Waiting.h"

namespace zarnix {
namespace {

using testing::Bench;

// Files keyed by upper-case full path; folders are the entries with a
// trailing backslash.
class FakeFiles final : public FileService {
 public:
  // Attribute bits per file; ProbeReadWrite treats bit 0 as blocking writes.
  std::map<std::string, std::uint32_t> files;  // path -> attributes
  std::set<std::string> folders;
  // Paths in this set fail the read-write probe with code 5.
  std::set<std::string> locked;               // cannot be opened
  std::map<std::string, std::string> texts;
  // Every delete attempt is recorded, successful or not, so tests can tell which paths reached
  // DeleteFile.
  std::vector<std::string> deleted;
  bool createFails = false;

  static std::string U(const std::string& s) { return UpperAscii(s); }
  // Splits at the last backslash. With no backslash, find_last_of gives npos and npos + 1 wraps to
  // 0, so both the folder and the name are the whole path.
  static std::pair<std::string, std::string> Split(const std::string& p) {
    const auto cut = p.find_last_of('\\');
    return {p.substr(0, cut), p.substr(cut + 1)};
  }
  // Lists files, then folders, whose parent equals the pattern's folder and whose name matches the
  // mask; folders are marked true.
  std::vector<FoundEntry> Find(const std::string& pattern) override {
    const auto [dir, mask] = Split(U(pattern));
    std::vector<FoundEntry> out;
    for (const auto& [path, attrs] : files) {
      const auto [d, n] = Split(path);
      if (d == dir && WildcardMatch(mask, n)) out.push_back({n, false});
    }
    for (const auto& f : folders) {
      const auto [d, n] = Split(f);
      if (d == dir && WildcardMatch(mask, n)) out.push_back({n, true});
    }
    return out;
  }
  std::int32_t SetAttributes(const std::string& path, std::uint32_t a) override {
    auto it = files.find(U(path));
    if (it == files.end()) return 2;
    it->second = a;
    return 0;
  }
  std::int32_t ProbeReadWrite(const std::string& path) override {
    if (!files.count(U(path))) return 2;
    // Returns 5 when the file is locked or bit 0 of its attributes is set.
    if (locked.count(U(path)) || (files[U(path)] & 1) != 0) return 5;
    return 0;
  }
  std::int32_t DeleteFile(const std::string& path) override {
    deleted.push_back(U(path));
    return files.erase(U(path)) ? 0 : 2;
  }
  std::int32_t RemoveFolder(const std::string& path) override {
    return folders.erase(U(path)) ? 0 : 3;
  }
  std::int32_t CreateEmpty(const std::string& path, bool mustExist) override {
    if (createFails) return 5;
    if (mustExist && !files.count(U(path))) return 2;
    // Creating over an existing file resets its attributes to 0.
    files[U(path)] = 0;
    return 0;
  }
  std::int32_t ReadAll(const std::string& path, std::string& text) override {
    auto it = texts.find(U(path));
    if (it == texts.end()) return 2;
    text = it->second;
    return 0;
  }
};

struct FileBench : Bench {
  FakeFiles files;
  FileBench() {
    infra.services.files = &files;
    SystemState& s = infra.System;
    // Relative names are placed under this root, so "pagefile.sys" becomes C:\PAGEFILE.SYS.
    s.DriveRoot = "C:\\";
    s.DriveName = "C:";
  }
};

TEST(FileRoutines, WildcardsAsTheSystemMatchesThem) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"*", "ANY.TXT", true},          {"*.tmp", "a.TMP", true},     {"*.tmp", "a.tmpx", false},
      {"PAGEFILE.???", "pagefile.sys", true}, {"a?c", "abbc", false}, {"*b*", "abc", true},
      {"", "", true},                  {"x", "", false}};
  for (const auto& [p, n, m] : cases) EXPECT_EQ(WildcardMatch(p, n), m) << p << " " << n;
}

TEST(FileRoutines, ExistsAndForceDelete) {
  FileBench b;
  b.files.files = {{"C:\\PAGEFILE.SYS", 0x07}, {"C:\\OPEN.DAT", 0}, {"C:\\RO.TXT", 1}};
  b.files.locked = {"C:\\OPEN.DAT"};
  // The lower-case pattern still finds the upper-case key, so matching ignores case.
  EXPECT_TRUE(FileExists(b.infra, "c:\\page*.*"));
  EXPECT_FALSE(FileExists(b.infra, "C:\\none.*"));
  EXPECT_FALSE(FileExists(b.infra, ""));
  // Attributes are cleared first, so a read-only system file goes.
  EXPECT_TRUE(DeleteOnDrive(b.infra, "pagefile.sys"));
  // A file another program holds open is left alone.
  EXPECT_FALSE(ForceDelete(b.infra, "C:\\OPEN.DAT"));
  EXPECT_EQ(b.files.files.count("C:\\OPEN.DAT"), 1u);
  // Without clearing, a read-only file cannot be opened for writing.
  EXPECT_FALSE(ForceDelete(b.infra, "C:\\RO.TXT", false));
  EXPECT_FALSE(DeleteOnDrive(b.infra, ""));
  // Only the page file reached DeleteFile: the locked file, the read-only file and the empty name
  // all stopped before deleting.
  EXPECT_EQ(b.files.deleted, (std::vector<std::string>{"C:\\PAGEFILE.SYS"}));
}

TEST(FileRoutines, DeleteFilesInRefusesEmptyPathsAndDriveRoots) {
  // Each of these is empty or a drive root in some spelling, so the count is 0 and nothing is
  // deleted.
  for (const char* folder : {"", "C:", "C:\\", "c:/", "\\", "  "}) {
    FileBench b;
    b.files.files = {{"C:\\AUTOEXEC.BAT", 0}, {"C:\\IO.SYS", 0}};
    EXPECT_EQ(DeleteFilesIn(b.infra, folder, true), 0) << folder;
    EXPECT_EQ(b.files.files.size(), 2u);
  }
}

TEST(FileRoutines, DeleteFilesInDeletesFilesNotFolders) {
  FileBench b;
  b.files.files = {{"C:\\ZARNIX.___\\A.TMP", 1}, {"C:\\ZARNIX.___\\B.TMP", 0},
                   {"C:\\OTHER\\C.TMP", 0}};
  b.files.folders = {"C:\\ZARNIX.___\\SUB"};
  // Both files go, the read-only one too because clearing is requested. The subfolder and the file
  // in another folder stay.
  EXPECT_EQ(DeleteFilesIn(b.infra, "C:\\ZARNIX.___", true), 2);
  EXPECT_EQ(b.files.files.size(), 1u);
  EXPECT_EQ(b.files.folders.size(), 1u);
  // There is one event pump per deleted file.
  EXPECT_EQ(std::count(b.ui.calls.begin(), b.ui.calls.end(), "Pump"), 2);
  EXPECT_TRUE(RemoveFolder(b.infra, "C:\\ZARNIX.___\\SUB"));
  EXPECT_FALSE(RemoveFolder(b.infra, ""));
}

TEST(FileRoutines, CreateEmptyFileRecordsItsFailure) {
  FileBench b;
  // The result is the full upper-case path under the drive root.
  EXPECT_EQ(CreateEmptyFile(b.infra, "PAGEFILE.NEW"), std::optional<std::string>("C:\\PAGEFILE.NEW"));
  EXPECT_FALSE(b.infra.Errors.ErrorOccurred);
  b.files.createFails = true;
  EXPECT_FALSE(CreateEmptyFile(b.infra, "PAGEFILE.TMP").has_value());
  // The failure code and the path form the text, tagged with source ONF, and the operation is
  // canceled.
  EXPECT_EQ(b.infra.Errors.ErrorText, "SysErr.5  C:\\PAGEFILE.TMP");
  EXPECT_EQ(b.infra.Errors.ErrorSource, "ONF");
  EXPECT_TRUE(b.infra.Errors.CancelRequested);
  // A second failure keeps the first error's text.
  CreateEmptyFile(b.infra, "hiberfil.sys");
  EXPECT_EQ(b.infra.Errors.ErrorText, "SysErr.5  C:\\PAGEFILE.TMP");
}

TEST(FileRoutines, IniValues) {
  // Sections and keys match ignoring case, and blanks around keys and values are trimmed. Lines
  // starting with ';' are skipped, and surrounding quotes are removed.
  const std::string ini =
      "[boot]\r\nshell=Explorer.exe\r\n\r\n[386Enh]\r\n ConservativeSwapfileUsage = 1 \r\n"
      "; comment=2\r\nquoted=\"a b\"\r\n[Windows]\r\nload=\r\nrun=prog.exe\r\n";
  EXPECT_EQ(IniValue(ini, "386enh", "conservativeswapfileusage"), "1");
  EXPECT_EQ(IniValue(ini, "386Enh", "quoted"), "a b");
  EXPECT_EQ(IniValue(ini, "386Enh", "comment"), "");
  EXPECT_EQ(IniValue(ini, "windows", "run"), "prog.exe");
  EXPECT_EQ(IniValue(ini, "windows", "shell"), "");  // key of another section
  // Values are cut to 255 characters.
  EXPECT_EQ(IniValue("[a]\nk=" + std::string(400, 'v'), "a", "k").size(), 255u);
  FileBench b;
  b.files.texts["C:\\WINDOWS\\SYSTEM.INI"] = ini;
  // The file is read through FileService, whose upper-cased key finds the stored text. A missing
  // file gives an empty value.
  EXPECT_EQ(ReadIniString(b.infra, "C:\\Windows\\system.ini", "boot", "shell"), "Explorer.exe");
  EXPECT_EQ(ReadIniString(b.infra, "C:\\Windows\\none.ini", "boot", "shell"), "");
}

class FakeNames final : public PathNameService {
 public:
  std::optional<std::string> ShortPathName(const std::string& p) override {
    if (p == "C:\\Program Files\\Zarnix") return "C:\\PROGRA~1\\Zarnix";
    return std::nullopt;
  }
  std::optional<std::string> LongPathName(const std::string& p) override {
    if (p == "C:\\PROGRA~1") return "C:\\Program Files";
    return std::nullopt;
  }
  // Only paths on H: are reported as case-sensitive.
  bool IsCaseSensitive(const std::string& p) override { return p.rfind("H:", 0) == 0; }
};

TEST(Paths, ShortPathUpperKeepsTheCaseOfHostPaths) {
  Bench b;
  FakeNames names;
  b.infra.services.pathNames = &names;
  // A trailing separator is dropped, then the short name and upper case are applied. Text after an
  // embedded NUL is ignored, "C:\" becomes "C:" and a bare "C" becomes empty. Host paths starting
  // with '/' and case-sensitive H: paths keep their case.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Program Files\\Zarnix\\", "C:\\PROGRA~1\\ZARNIX"},
      {std::string("C:\\Windows\0junk", 15), "C:\\WINDOWS"},
      {"C:\\", "C:"},
      {"C", ""},
      {"", ""},
      {"/home/user/Machines/Default/", "/home/user/Machines/Default"},
      {"H:\\Data\\Mixed", "H:\\Data\\Mixed"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ShortPathUpper(b.infra, in), out) << in;
  EXPECT_EQ(LongPathOf(b.infra, "C:\\PROGRA~1"), "C:\\Program Files");
  // With no long form known, the input comes back unchanged.
  EXPECT_EQ(LongPathOf(b.infra, "C:\\NONE~1"), "C:\\NONE~1");
  EXPECT_EQ(LongPathOf(b.infra, "/tmp/ABC~1"), "/tmp/ABC~1");
  // Program folders end in a separator; a host path keeps its own slash.
  EXPECT_EQ(ProgramDirOf(b.infra, "C:\\Program Files\\Zarnix"), "C:\\PROGRA~1\\ZARNIX\\");
  EXPECT_EQ(ProgramDirOf(b.infra, "/home/u/Zarnix/"), "/home/u/Zarnix/");
  EXPECT_EQ(LogFileIn(ProgramDirOf(b.infra, "/home/u/Zarnix")), "/home/u/Zarnix/Zarnix.log");
}

TEST(Processes, CommandLinesSplitLikeTheSystemParser) {
  // Quotes group blanks into one argument and join with adjacent text, and an empty pair gives an
  // empty argument. A backslash before a quote gives a literal quote. ';' has no meaning, so no
  // shell syntax is interpreted.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"Scandskw.exe D:", {"Scandskw.exe", "D:"}},
      {"\"C:\\PROGRA~1\\ZARNIX\\Dudozav.exe\" r", {"C:\\PROGRA~1\\ZARNIX\\Dudozav.exe", "r"}},
      {"  a   \"b c\"d  ", {"a", "b cd"}},
      {"x \"\" y", {"x", "", "y"}},
      {"say \\\"hi\\\"", {"say", "\"hi\""}},
      {"a;rm -rf /", {"a;rm", "-rf", "/"}},
      {"", {}},
  };
  for (const auto& [line, argv] : cases) EXPECT_EQ(SplitCommandLine(line), argv) << line;
}

TEST(Processes, KillProcessByNameComparesTheWholeFileName) {
  Bench b;
  b.processes.running = {{10, "C:\\TOOLS\\XSTMGR.EXE"},
                         {11, std::string("C:\\WINDOWS\\stmgr.exe\0", 21)},
                         {12, "C:\\WINDOWS\\STMGR.EXE"}};
  // On a non-NT system the state manager is ended by file name. Id 10 differs in its whole name,
  // while id 11 matches ignoring case once its trailing NUL is dropped. The search stops there, so
  // id 12 is left running.
  b.infra.System.IsWinNT = false;
  StopStateManager(b.infra);
  EXPECT_EQ(b.processes.terminated, (std::vector<std::int64_t>{11}));
  EXPECT_FALSE(KillProcessByName(b.infra, "STATEMGR.EXE"));
  b.infra.System.IsWinNT = true;
  // On NT, StopStateManager ends nothing.
  StopStateManager(b.infra);
  EXPECT_EQ(b.processes.terminated.size(), 1u);
  b.infra.Errors.CancelRequested = true;
  // A pending cancel makes KillProcessByName return false even though a matching process is
  // running.
  EXPECT_FALSE(KillProcessByName(b.infra, "STMGR.EXE"));
}

TEST(Processes, ShellRunVerbs) {
  Bench b;
  b.processes.shortcuts["C:\\Startup\\Prog.LNK"] = {"C:\\PROG\\P.EXE", "/min", "C:\\PROG"};
  // A .LNK path is resolved, and its target, parameters and folder go into the shell request.
  EXPECT_TRUE(ShellRun(b.infra, "open", "C:\\Startup\\Prog.LNK", true));
  // A missing shortcut fails. With the last argument true it also shows a message box; with false
  // it fails silently.
  EXPECT_FALSE(ShellRun(b.infra, "open", "C:\\Startup\\Gone.lnk", true));
  EXPECT_FALSE(ShellRun(b.infra, "open", "C:\\Startup\\Gone2.lnk", false));
  // "openwith" becomes a RUNDLL32 request for shell32's OpenAs_RunDLL with the file appended.
  EXPECT_TRUE(ShellRun(b.infra, "openwith", "C:\\a.xyz", false));
  EXPECT_TRUE(ShellRun(b.infra, "properties", "C:\\a.xyz", false));
  EXPECT_TRUE(ShellRun(b.infra, "print", "C:\\a.txt", false));
  ASSERT_EQ(b.processes.shell.size(), 4u);
  EXPECT_EQ(b.processes.shell[0].File, "C:\\PROG\\P.EXE");
  EXPECT_EQ(b.processes.shell[0].Parameters, "/min");
  EXPECT_EQ(b.processes.shell[0].Directory, "C:\\PROG");
  EXPECT_EQ(b.processes.shell[1].File, "RUNDLL32.EXE");
  EXPECT_EQ(b.processes.shell[1].Parameters, "shell32.dll,OpenAs_RunDLL C:\\a.xyz");
  // The "properties" verb yields a request with mask 0x0C, while "print" is passed on as its verb.
  EXPECT_EQ(b.processes.shell[2].Mask, 0x0Cu);
  EXPECT_EQ(b.processes.shell[3].Verb, "print");
  ASSERT_EQ(b.Shown().size(), 1u);  // only the reported missing shortcut
  EXPECT_EQ(b.Shown()[0].text, "Missing shortcut");
}

TEST(HostProcesses, RunsOnlyMappedProgramsWithoutAShell) {
  const std::string marker = std::string(ZARNIX_BINARY_DIR) + "/infra_spawn_marker";
  ::unlink(marker.c_str());
  // The map is keyed by upper-case program file name, and HostProgramFor drops the folder and
  // upper-cases the name before the lookup.
  HostProcessService host(std::map<std::string, std::string>{{"TOUCH.EXE", "/usr/bin/touch"}});
  EXPECT_EQ(host.HostProgramFor("C:\\WINDOWS\\touch.exe"), "/usr/bin/touch");
  // Programs without a mapping are refused, and so is an empty argument list.
  EXPECT_FALSE(host.Start({"Scandskw.exe", "D:"}));
  EXPECT_FALSE(host.Start({}));
  ASSERT_TRUE(host.Start({"touch.exe", marker}));
  // The child runs on its own, so the marker is polled for up to 200 × 10 ms, two seconds.
  for (int i = 0; i < 200 && ::access(marker.c_str(), F_OK) != 0; ++i) ::usleep(10000);
  EXPECT_EQ(::access(marker.c_str(), F_OK), 0);
  ::unlink(marker.c_str());
  // A shell request is refused.
  EXPECT_FALSE(host.ShellExecute({"open", "x", "", "", 0}));
}

TEST(HostProcesses, SnapshotFindsThisProcessAndNeverEndsItOrInit) {
  HostProcessService host;
  bool found = false;
  for (const ProcessEntry& p : host.Snapshot()) {
    // Only this process is checked, and its path must name the test_infra binary.
    if (p.Id == ::getpid()) found = p.ExePath.find("test_infra") != std::string::npos;
  }
  EXPECT_TRUE(found);
  // The service refuses to end its own process, pid 1 and pid 0.
  EXPECT_FALSE(host.Terminate(::getpid()));
  EXPECT_FALSE(host.Terminate(1));
  EXPECT_FALSE(host.Terminate(0));
}

TEST(HostProcesses, OnlyTheMachinesOwnProgramsAreEnded) {
  const std::filesystem::path dir = std::string(ZARNIX_BINARY_DIR) + "/infra_machine_programs";
  std::filesystem::remove_all(dir);
  platform::host::HostProcessTable table;
  // MachinePrograms keeps the programs started through the machine in a file under dir, checked
  // against the host process table.
  platform::MachinePrograms programs(platform::MachinePrograms::FileIn(dir), table);
  HostProcessService host(std::map<std::string, std::string>{{"SLEEP.EXE", "/bin/sleep"}});
  host.UseMachinePrograms(&programs);
  // A host process this test started itself, not through the machine.
  pid_t stranger = 0;
  char sleepArg[] = "sleep", seconds[] = "30";
  char* argv[] = {sleepArg, seconds, nullptr};
  // This sleep is started directly, so the machine has no record of it.
  ASSERT_EQ(::posix_spawnp(&stranger, "sleep", nullptr, nullptr, argv, environ), 0);
  ASSERT_TRUE(host.Start({"C:\\WINDOWS\\sleep.exe", "30"}));
  const std::vector<platform::host::HostProcess> running = programs.Running().value();
  // Only the program started through host is listed.
  ASSERT_EQ(running.size(), 1u);
  // Terminate refuses a process the machine did not start, and ends the listed one.
  EXPECT_FALSE(host.Terminate(stranger));
  EXPECT_TRUE(host.Terminate(running[0].id));
  // Ending is not immediate, so the list is polled for up to two seconds.
  for (int i = 0; i < 200 && !programs.Running().value().empty(); ++i) ::usleep(10000);
  EXPECT_TRUE(programs.Running().value().empty());
  EXPECT_EQ(::kill(stranger, 0), 0);  // still running
  ::kill(stranger, SIGKILL);
  ::waitpid(stranger, nullptr, 0);
  std::filesystem::remove_all(dir);
}

TEST(Waiting, FourStepsASecondWithTheWindowKeptAlive) {
  Bench b;
  // Two seconds become eight 250 ms sleeps, each followed by an event pump.
  WaitSeconds(b.infra, 2);
  EXPECT_EQ(b.clock.SleepCalls(), 8u);
  EXPECT_EQ(b.clock.SleptMs(), 2000u);
  EXPECT_EQ(std::count(b.ui.calls.begin(), b.ui.calls.end(), "Pump"), 8);
  EXPECT_EQ(std::count(b.ui.calls.begin(), b.ui.calls.end(), "OnTop"), 0);
  b.infra.Mode.Unattended = true;
  WaitSeconds(b.infra, 1);
  // Unattended mode adds a keep-on-top call per step, four for one second. Pulses run every step
  // in both modes: 8 + 4 = 12.
  EXPECT_EQ(std::count(b.ui.calls.begin(), b.ui.calls.end(), "OnTop"), 4);
  EXPECT_EQ(std::count(b.ui.calls.begin(), b.ui.calls.end(), "Pulse"), 12);
  // A negative count sleeps not at all, leaving the total at 12.
  WaitSeconds(b.infra, -3);
  EXPECT_EQ(b.clock.SleepCalls(), 12u);
}

TEST(Waiting, HelpIsNotOfferedDuringAnUnattendedStage) {
  Bench b;
  ShowHelp(b.infra, "/prog/Zarnix.hlp", 3, 0);
  EXPECT_EQ(b.ui.calls, (std::vector<std::string>{"Help:/prog/Zarnix.hlp:3:0"}));
  b.infra.Mode.Unattended = true;
  // In unattended mode, help is not opened and a box says so instead.
  ShowHelp(b.infra, "/prog/Zarnix.hlp", 3, 0);
  EXPECT_EQ(b.ui.calls.size(), 1u);
  ASSERT_EQ(b.Shown().size(), 1u);
  EXPECT_EQ(b.Shown()[0].text, "Help is not available at this time");
}

TEST(Waiting, SpecialFoldersComeFromTheMachinesRegistry) {
  Bench b;
  platform::MemoryRegistry reg;
  b.infra.services.registry = &reg;
  const std::string shell = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  reg.CreateKey(platform::RegRoot::CurrentUser, shell);
  reg.SetValue(platform::RegRoot::CurrentUser, shell, "Startup",
               platform::RegValue::String("C:\\Documents and Settings\\User\\Start Menu\\Programs\\Startup"));
  reg.CreateKey(platform::RegRoot::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion");
  reg.SetValue(platform::RegRoot::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion",
               "CommonFilesDir", platform::RegValue::String("C:\\Program Files\\Common Files"));
  // Id 7 is answered from the current user's Shell Folders "Startup" value, and id 43 from the
  // machine's CommonFilesDir value.
  EXPECT_EQ(SpecialFolderPath(b.infra, 7),
            "C:\\Documents and Settings\\User\\Start Menu\\Programs\\Startup");
  EXPECT_EQ(SpecialFolderPath(b.infra, 43), "C:\\Program Files\\Common Files");
  // An id with no registry value, or one the routine does not know, yields an empty path.
  EXPECT_EQ(SpecialFolderPath(b.infra, 33), "");  // not recorded
  EXPECT_EQ(SpecialFolderPath(b.infra, 999), "");
}

}  // namespace
}  // namespace zarnix
