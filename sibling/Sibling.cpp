#include "sibling/Sibling.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <ostream>

#include "platform/boot/MachineBoot.h"
#include "platform/NoFollow.h"
#include "platform/boot/RestartRequest.h"
#include "platform/registry/RegistryFiles.h"
#include "sibling/ScheduleCheck.h"

namespace zarnix::sibling {
namespace chr = std::chrono;
namespace {

constexpr int kOk = 0, kFailed = 1, kUsage = 2;
}  // namespace

const char* const kScheduleLockFile = "schedule-check.lock";

namespace {

const char kUsageText[] =
    "Usage: dudozav [--machine DIR] COMMAND\n"
    "  r, restart          restart the machine: record the request in its\n"
    "                      state/restart-request; `zarnix-machine boot` starts it again\n"
    "  s, shutdown         shut the machine down: record the request likewise\n"
    "  c, check [--dry-run] [--low-priority] [--today MM/DD/YYYY]\n"
    "                      schedule check: when the scheduled defrag is due (settings\n"
    "                      \"Interval\", \"Date\" and \"AutoDefrag\"), start `zarnix 1`,\n"
    "                      or `zarnix -` (low priority, minimized) with --low-priority;\n"
    "                      --dry-run only tells; --today checks against another day.\n"
    "                      When nothing is started and a schedule is set, the RunOnce\n"
    "                      entry \"Zarnix\" that checks again at the next start is put back.\n"
    "                      While a run started by a check works, later checks start none\n"
    "  m                   the mover: served inside the program by a worker thread;\n"
    "                      this executable does not run it\n"
    "The machine folder is --machine DIR, else $ZARNIX_MACHINE, else\n"
    "$XDG_DATA_HOME/zarnix/machine, else ~/.local/share/zarnix/machine.\n"
    "Nothing here restarts or shuts down the host.\n";

struct Parsed {
  std::optional<std::string> machineDir;
  std::optional<std::string> today;
  std::vector<std::string> words;
  bool dryRun = false;
  bool lowPriority = false;
  bool help = false;
  std::string error;
};

Parsed ParseArgs(const std::vector<std::string>& args) {
  Parsed p;
  for (std::size_t i = 0; i < args.size() && p.error.empty(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::optional<std::string>& slot) {
      const std::size_t eq = a.find('=');
      if (eq != std::string::npos) {
        slot = a.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        slot = args[++i];
      } else {
        p.error = a + " needs a value";
      }
    };
    if (a == "--machine" || a.rfind("--machine=", 0) == 0) {
      value(p.machineDir);
    } else if (a == "--today" || a.rfind("--today=", 0) == 0) {
      value(p.today);
    } else if (a == "--dry-run") {
      p.dryRun = true;
    } else if (a == "--low-priority") {
      p.lowPriority = true;
    } else if (a == "--help" || a == "-h" || a == "help") {
      p.help = true;
    } else if (a.size() > 1 && a[0] == '-') {
      p.error = "Unknown option " + a;
    } else {
      p.words.push_back(a);
    }
  }
  return p;
}

chr::year_month_day HostToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return chr::year_month_day{chr::year{local.tm_year + 1900}, chr::month{static_cast<unsigned>(local.tm_mon + 1)},
                             chr::day{static_cast<unsigned>(local.tm_mday)}};
}

int RecordRequest(const platform::Machine& machine, platform::RestartKind kind, std::ostream& out,
                  std::ostream& err) {
  std::string error;
  if (!platform::RecordRestartRequest(machine, kind, error)) {
    err << "Cannot record the request: " << error << "\n";
    return kFailed;
  }
  out << (kind == platform::RestartKind::ShutDown ? "Shut-down" : "Restart") << " of machine "
      << machine.Folder().string() << " recorded; `zarnix-machine boot` starts it again\n";
  return kOk;
}

// The RunOnce entry that brought us here is gone once a start has run it;
// the program writes it again when it exits, but when no run was started
// the next start would no longer check. So it is put back while a
// schedule is set, unless the key already holds a "Zarnix" entry (a stage
// of the program's own).
void ArmNextStartCheck(platform::Registry& registry, const ScheduleSettings& s, std::ostream& out) {
  if (s.Interval < 0) return;
  const auto root = platform::RegRoot::LocalMachine;
  if (registry.GetValue(root, platform::kRunOnceKey, "Zarnix")) return;
  const std::string command = std::string("\"") + platform::Machine::kProgramDir + "\\Dudozav.exe\" c";
  if (registry.CreateKey(root, platform::kRunOnceKey) != platform::kRegOk ||
      registry.SetValue(root, platform::kRunOnceKey, "Zarnix", platform::RegValue::String(command)) !=
          platform::kRegOk) {
    out << "Cannot arm the check for the next start (registry not writable)\n";
    return;
  }
  out << "The next start of the machine checks the schedule again\n";
}

int ScheduleCheck(const Parsed& p, const platform::Machine& machine, std::ostream& out, std::ostream& err,
                  const SiblingContext& context) {
  chr::year_month_day today = context.today ? *context.today : HostToday();
  if (p.today) {
    const auto given = ParseScheduleDate(*p.today);
    if (!given) {
      err << "--today wants a date as MM/DD/YYYY, not \"" << *p.today << "\"\n";
      return kUsage;
    }
    today = *given;
  }
  platform::RegistryFiles registry(machine.RegistryFolder());
  const ScheduleSettings s = ReadScheduleSettings(registry);
  out << "Schedule: ";
  if (s.Interval < 0) {
    out << "never";
  } else {
    out << "every " << s.Interval << " day(s)";
  }
  out << "; drives \"" << s.AutoDefrag << "\"; last run \"" << s.Date << "\"; today "
      << FormatScheduleDate(today) << "\n";
  const ScheduleDecision d = CheckSchedule(s, today);
  out << (d.due ? "Due: " : "Not due: ") << d.reason << "\n";
  if (!d.due) {
    if (!p.dryRun) ArmNextStartCheck(registry, s, out);
    return kOk;
  }

  std::vector<std::string> argv = {(context.programFolder / "zarnix").string(), "--machine",
                                   machine.Folder().string(), p.lowPriority ? "-" : "1"};
  std::string shown;
  for (const auto& a : argv) shown += (shown.empty() ? "" : " ") + a;
  if (p.dryRun) {
    out << "Would start: " << shown << "\n";
    return kOk;
  }
  if (context.programFolder.empty()) {
    err << "Cannot tell where the zarnix executable is installed\n";
    return kFailed;
  }
  // A timer may fire again while a scheduled run is still working (the
  // program writes "Date" only when it ends); one check at a time starts
  // the program, the lock held until it has ended.
  const std::filesystem::path lockPath = machine.LockFolder() / kScheduleLockFile;
  auto lockFolder = platform::OpenFolderBelow(machine.Folder(), machine.LockFolder(), true);
  auto opened = lockFolder ? platform::OpenLockFileBelow(machine.Folder(), lockPath)
                           : Result<platform::OwnedFd>(lockFolder.release_error());
  if (!opened) {
    err << opened.error().message << "\n";
    return kFailed;
  }
  const int lockFd = opened->Release();
  struct LockGuard {
    int fd;
    ~LockGuard() { ::close(fd); }
  } guard{lockFd};
  if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      out << "Not started: the scheduled run started by an earlier check is still running\n";
      return kOk;
    }
    err << "Cannot lock " << lockPath.string() << ": " << std::strerror(errno) << "\n";
    return kFailed;
  }
  out << "Starting: " << shown << "\n";
  const platform::ProgramRunner runner =
      context.runProgram ? context.runProgram : platform::ProgramRunner(platform::RunHostProgram);
  const platform::ProgramOutcome r = runner(argv);
  if (!r.started) {
    err << "Cannot start zarnix: " << r.error << "\n";
    ArmNextStartCheck(registry, s, out);
    return kFailed;
  }
  if (!r.error.empty()) {
    out << "zarnix " << r.error << "\n";
    return kFailed;
  }
  out << "zarnix ended with exit code " << r.exitCode << "\n";
  return r.exitCode == 0 ? kOk : kFailed;
}

}  // namespace

int RunSibling(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const SiblingContext& context) {
  const Parsed p = ParseArgs(args);
  if (!p.error.empty()) {
    err << p.error << "\n" << kUsageText;
    return kUsage;
  }
  if (p.help) {
    out << kUsageText;
    return kOk;
  }
  if (p.words.size() != 1) {
    err << kUsageText;
    return kUsage;
  }
  const std::string& command = p.words[0];
  const bool restart = command == "r" || command == "restart";
  const bool shutdown = command == "s" || command == "shutdown";
  const bool check = command == "c" || command == "check";
  if (command == "m") {
    err << "The mover is served inside the program by a worker thread; dudozav does not run it\n";
    return kUsage;
  }
  if (!restart && !shutdown && !check) {
    err << "Unknown command \"" << command << "\"\n" << kUsageText;
    return kUsage;
  }
  if ((p.dryRun || p.lowPriority || p.today) && !check) {
    err << "--dry-run, --low-priority and --today belong to the schedule check\n";
    return kUsage;
  }
  platform::MachineLocationInputs location = context.location;
  if (p.machineDir) location.option = p.machineDir;
  const std::filesystem::path folder = platform::ResolveMachineFolder(location);
  if (folder.empty()) {
    err << "No machine folder: give --machine DIR or set ZARNIX_MACHINE\n";
    return kUsage;
  }
  std::string error;
  const auto machine = platform::Machine::Open(folder, error);
  if (!machine) {
    err << error << "\n";
    return kFailed;
  }
  if (restart) return RecordRequest(*machine, platform::RestartKind::Restart, out, err);
  if (shutdown) return RecordRequest(*machine, platform::RestartKind::ShutDown, out, err);
  return ScheduleCheck(p, *machine, out, err, context);
}

}  // namespace zarnix::sibling
