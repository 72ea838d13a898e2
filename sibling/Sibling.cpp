#include "sibling/Sibling.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <ostream>

#include "platform/ProgramOptions.h"
#include "platform/boot/MachineBoot.h"
#include "platform/host/HeldLock.h"
#include "platform/boot/MachineDown.h"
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

constexpr const char* kProgram = "dudozav";

constexpr const char* kFooter =
    "The program names this executable Dudozav.exe with a one-letter command. Its\n"
    "mover (m) is served inside the program by a worker thread; this executable does\n"
    "not run it. Nothing here restarts or shuts down the host.\n"
    "The machine folder is --machine DIR, else $ZARNIX_MACHINE, else\n"
    "$XDG_DATA_HOME/zarnix/machine, else ~/.local/share/zarnix/machine.\n"
    "Exit status:\n"
    "  0  done (also: the scheduled defragmentation is not due)\n"
    "  1  the request could not be recorded, or the program could not be started or failed\n"
    "  2  bad arguments";

// The one error style: "dudozav: what is wrong".
std::ostream& Fail(std::ostream& err) { return err << kProgram << ": "; }

struct Parsed {
  std::optional<std::string> machineDir;
  std::optional<std::string> today;
  bool dryRun = false;
  bool lowPriority = false;
};

void DeclareCommands(CLI::App& app, Parsed& p) {
  app.add_subcommand("r", "Restart the machine: record the request in its state/restart-request; "
                          "`zarnix-machine boot` starts it again")
      ->alias("restart");
  app.add_subcommand("s", "Shut the machine down: record the request likewise")->alias("shutdown");
  CLI::App* check = app.add_subcommand(
      "c",
      "Schedule check: when the scheduled defrag is due (settings \"Interval\", \"Date\" and \"AutoDefrag\"), "
      "start `zarnix 1`; when nothing is started and a schedule is set, put back the RunOnce entry "
      "\"Zarnix\" that checks again at the next start. While a run started by a check works, later checks "
      "start none");
  check->alias("check");
  check->add_flag("--dry-run", p.dryRun, "Only tell what would be done");
  check->add_flag("--low-priority", p.lowPriority, "Start `zarnix -` (low priority, minimized) instead");
  check->add_option_function<std::string>("--today", [&p](const std::string& v) { p.today = v; },
                                          "Check against another day")
      ->type_name("MM/DD/YYYY");
  app.add_subcommand("m", "The mover: served inside the program by a worker thread; not run here");
}

// The app together with the values its options fill, so that it stands
// alone: the options hold references into this object.
struct CommandLine : CLI::App {
  Parsed parsed;

  CommandLine()
      : CLI::App("The program's sibling executable: restart or shut down the machine, or check whether the "
                 "scheduled defragmentation is due.",
                 kProgram) {
    platform::SetUpProgram(*this, kFooter);
    platform::AddMachineOption(*this, parsed.machineDir);
    require_subcommand(1);
    DeclareCommands(*this, parsed);
  }
};

chr::year_month_day HostToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return chr::year_month_day{chr::year{local.tm_year + 1900}, chr::month{static_cast<unsigned>(local.tm_mon + 1)},
                             chr::day{static_cast<unsigned>(local.tm_mday)}};
}

int RecordRequest(const platform::Machine& machine, platform::RestartKind kind, std::ostream& out,
                  std::ostream& err) {
  platform::host::HostProcessTable processes;
  const Result<int> down = platform::TakeMachineDown(machine, kind, processes);
  if (!down) {
    Fail(err) << "Cannot record the request: " << down.error().message << "\n";
    return kFailed;
  }
  out << (kind == platform::RestartKind::ShutDown ? "Shut-down" : "Restart") << " of machine "
      << machine.Folder().string() << " recorded; `zarnix-machine boot` starts it again\n";
  if (down.value() > 0) out << "Programs of the machine asked to end: " << down.value() << "\n";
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
      Fail(err) << "--today wants a date as MM/DD/YYYY, not \"" << *p.today << "\"\n";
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

  std::vector<std::string> argv = {context.programFolder + "/zarnix", "--machine",
                                   machine.Folder().string(), p.lowPriority ? "-" : "1"};
  std::string shown;
  for (const auto& a : argv) shown += (shown.empty() ? "" : " ") + a;
  if (p.dryRun) {
    out << "Would start: " << shown << "\n";
    return kOk;
  }
  if (context.programFolder.empty()) {
    Fail(err) << "Cannot tell where the zarnix executable is installed\n";
    return kFailed;
  }
  // A timer may fire again while a scheduled run is still working (the
  // program writes "Date" only when it ends); one check at a time starts
  // the program, the lock held until it has ended.
  auto lock = platform::host::TryLockBelow(machine.Folder(), machine.LockFolder() / kScheduleLockFile);
  if (!lock && lock.error().code == EWOULDBLOCK) {
    out << "Not started: the scheduled run started by an earlier check is still running\n";
    return kOk;
  }
  if (!lock) {
    Fail(err) << lock.error().message << "\n";
    return kFailed;
  }
  out << "Starting: " << shown << "\n";
  const platform::ProgramRunner runner =
      context.runProgram ? context.runProgram : platform::ProgramRunner(platform::RunHostProgram);
  const platform::ProgramOutcome r = runner(argv);
  if (!r.started) {
    Fail(err) << "Cannot start zarnix: " << r.error << "\n";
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

std::unique_ptr<CLI::App> MakeSiblingCommandLine() { return std::make_unique<CommandLine>(); }

int RunSibling(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const SiblingContext& context) {
  CommandLine app;
  const Parsed& p = app.parsed;
  if (!args.empty() && !args[0].starts_with("-") && !platform::IsSubcommand(app, args[0])) {
    Fail(err) << "unknown command \"" << args[0] << "\"\nRun with --help for more information.\n";
    return kUsage;
  }
  if (auto status = platform::ParseProgramArguments(app, args, out, err)) return *status;
  const std::string command = app.get_subcommands().front()->get_name();
  if (command == "m") {
    Fail(err) << "the mover is served inside the program by a worker thread; dudozav does not run it\n";
    return kUsage;
  }
  platform::MachineLocationInputs location = context.location;
  if (p.machineDir) location.option = p.machineDir;
  const std::filesystem::path folder = platform::ResolveMachineFolder(location);
  if (folder.empty()) {
    Fail(err) << "No machine folder: give --machine DIR or set ZARNIX_MACHINE\n";
    return kUsage;
  }
  const auto machine = platform::Machine::Open(folder);
  if (!machine) {
    Fail(err) << machine.error().message << "\n";
    return kFailed;
  }
  if (command == "r") return RecordRequest(*machine, platform::RestartKind::Restart, out, err);
  if (command == "s") return RecordRequest(*machine, platform::RestartKind::ShutDown, out, err);
  return ScheduleCheck(p, *machine, out, err, context);
}

}  // namespace zarnix::sibling
