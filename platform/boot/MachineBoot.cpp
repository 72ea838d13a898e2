#include "platform/boot/MachineBoot.h"
#include "platform/check/ScheduledChecks.h"

#include <cstring>
#include <ctime>
#include <ostream>

#include "platform/IniDocument.h"
#include "platform/boot/BootDrives.h"
#include "platform/boot/HiberfileAtStartup.h"
#include "platform/boot/DelayedRenames.h"
#include "platform/boot/PagingFilesAtStartup.h"
#include "platform/boot/RestartRequest.h"
#include "platform/boot/StartupBatch.h"
#include "platform/boot/StartupCommand.h"
#include "platform/boot/ZoneCopiesAtStartup.h"
#include "platform/machine/Edition.h"
#include "platform/machine/UrlCacheStore.h"
#include "platform/machine/UserProfile.h"
#include "platform/machine/WindowsKeys.h"

namespace zarnix::platform {
namespace {

const char* RootName(RegRoot root) { return root == RegRoot::CurrentUser ? "HKCU" : "HKLM"; }

struct BootRun {
  const Machine& machine;
  Registry& registry;
  const BootOptions& options;
  const ProgramRunner& runner;
  std::ostream& out;
  BootDrives drives;
  bool trouble = false;
  bool stopped = false;  // a started program asked for a restart or shut-down
};

// A machine made before these keys existed gets them now; a value the
// user or a program set is never replaced.
void InstallMissingWindowsState(BootRun& b) {
  if (auto keys = InstallWindowsKeys(b.registry, b.machine.GetEdition()); !keys) {
    b.out << "Windows keys: " << keys.error().message << "\n";
    b.trouble = true;
  }
  if (IsNtEdition(b.machine.GetEdition())) return;
  const std::string windowsDir = WindowsDirOf(b.machine.GetEdition());
  auto opened = b.drives.Get(windowsDir[0]);
  if (!opened) {
    b.out << "SYSTEM.INI: drive not available: " << opened.error().message << "\n";
    b.trouble = true;
    return;
  }
  files::DriveFiles* drive = *opened;
  if (auto ini = InstallSystemIni(*drive, b.machine.GetEdition()); !ini) {
    b.out << "SYSTEM.INI: " << ini.error().message << "\n";
    b.trouble = true;
  }
}

std::string CommandText(const RegValue& v) {
  if (v.type == RegType::String || v.type == RegType::ExpandString) return v.text;
  return {};
}

// Starts a project program named by a start-up entry, when asked to.
void StartEntry(BootRun& b, const std::string& command) {
  const auto parsed = SplitStartupCommand(command);
  if (!parsed) {
    b.out << "  Not a command line; not run\n";
    return;
  }
  const ProjectProgram program = ClassifyProgram(parsed->program, [&](const std::string& folder) {
    files::DriveFiles* drive = folder.size() > 1 ? b.drives.Get(folder[0]).value_or(nullptr) : nullptr;
    return drive ? LongPathOnDrive(*drive, folder) : folder;
  });
  if (program == ProjectProgram::None) {
    b.out << "  Not a program of this project; listed only\n";
    return;
  }
  // The entry's words become the program's Windows command line; an option
  // of the host executable (--machine, --screenshot, ...) read from the
  // registry would change which machine or file it works on.
  for (const auto& a : parsed->args) {
    if (a.rfind("--", 0) == 0) {
      b.out << "  Not run: \"" << a << "\" is an option of the host program, not a command-line argument\n";
      b.trouble = true;
      return;
    }
  }
  std::vector<std::string> argv = {(b.options.programFolder / HostExecutableName(program)).string(), "--machine",
                                   b.machine.Folder().string()};
  argv.insert(argv.end(), parsed->args.begin(), parsed->args.end());
  std::string shown;
  for (const auto& a : argv) shown += (shown.empty() ? "" : " ") + a;
  if (!b.options.run) {
    b.out << "  Not run (boot --run would run: " << shown << ")\n";
    return;
  }
  // The program must find every image free.
  if (const std::string e = b.drives.CloseAll(); !e.empty()) {
    b.out << "  Drive flush failed: " << e << "\n";
    b.trouble = true;
  }
  b.out << "  Running: " << shown << "\n";
  const ProgramOutcome r = b.runner(argv);
  if (!r.started) {
    b.out << "  Could not start it: " << r.error << "\n";
    b.trouble = true;
    return;
  }
  if (!r.error.empty()) {
    b.out << "  It " << r.error << "\n";
  } else {
    b.out << "  Ended with exit code " << r.exitCode << "\n";
  }
  const PendingRestart asked = ReadRestartRequest(b.machine);
  if (asked.present) {
    b.out << "  It asked for " << (asked.kind == RestartKind::ShutDown ? "a shut-down" : "a restart")
          << "; this start-up ends here (run zarnix-machine boot again to start the machine)\n";
    b.stopped = true;
  }
}

void RunOnceEntries(BootRun& b, RegRoot root, const char* key = kRunOnceKey, const char* label = "RunOnce") {
  const std::vector<std::string> names = b.registry.ValueNames(root, key);
  if (names.empty()) {
    b.out << label << " " << RootName(root) << ": none\n";
    return;
  }
  for (const auto& name : names) {
    if (b.stopped) return;
    const auto value = b.registry.GetValue(root, key, name);
    if (!value) continue;  // removed meanwhile
    const std::string command = CommandText(*value);
    b.out << label << " " << RootName(root) << " \"" << name << "\": " << command << "\n";
    // Removed before it runs, as Windows does, so an entry that stops the
    // machine cannot run at every start.
    if (const RegStatus s = b.registry.DeleteValue(root, key, name); s != kRegOk && s != kRegNotFound) {
      b.out << "  Cannot remove it from the registry (error " << s << "); not run\n";
      b.trouble = true;
      continue;
    }
    b.out << "  Removed from the registry\n";
    if (command.empty()) {
      b.out << "  Not a command line; not run\n";
      continue;
    }
    StartEntry(b, command);
  }
}

void RunEntries(BootRun& b, RegRoot root, const char* key = kRunKey, const char* label = "Run") {
  const std::vector<std::string> names = b.registry.ValueNames(root, key);
  if (names.empty()) {
    b.out << label << " " << RootName(root) << ": none\n";
    return;
  }
  for (const auto& name : names) {
    if (b.stopped) return;
    const auto value = b.registry.GetValue(root, key, name);
    if (!value) continue;
    const std::string command = CommandText(*value);
    b.out << label << " " << RootName(root) << " \"" << name << "\": " << command << "\n";
    if (command.empty()) {
      b.out << "  Not a command line; not run\n";
      continue;
    }
    StartEntry(b, command);
  }
}

}  // namespace

int BootMachine(const Machine& machine, Registry& registry, const BootOptions& options, const ProgramRunner& runner,
                std::ostream& out) {
  BootRun b{machine, registry, options, runner, out, BootDrives(machine, options.hostPaths)};
  const bool nt = IsNtEdition(machine.GetEdition());
  out << "Starting machine " << machine.Folder().string() << " (Windows " << EditionName(machine.GetEdition())
      << ")\n";

  const PendingRestart request = ReadRestartRequest(machine);
  const Result<void> removed = request.present ? RemoveRestartRequest(machine) : Ok();
  if (!request.present) {
    out << "Restart request: none\n";
  } else if (request.kind) {
    out << "Restart request: " << RestartKindWord(*request.kind) << " (taken up and removed)\n";
  } else {
    out << "Restart request: not understood (\"" << request.text << "\"); removed\n";
  }
  if (!removed) {
    out << "  Cannot remove it: " << removed.error().message << "\n";
    b.trouble = true;
  }
  // A machine made before profiles existed gets the missing parts; what is
  // there stays as it is.
  if (const DriveBacking* c = machine.Drive('C'); c != nullptr && c->kind == BackingKind::HostFolder) {
    if (auto profile = InstallUserProfile(registry, c->hostPath, UrlCacheStore::FileIn(machine.StateFolder()),
                                          machine.GetEdition(), static_cast<std::int64_t>(std::time(nullptr)));
        !profile) {
      out << "User profile: " << profile.error().message << "\n";
      b.trouble = true;
    }
  }
  InstallMissingWindowsState(b);

  // Disk checks asked for while a drive was in use run before anything
  // else opens the drives.
  if (!check::RunScheduledChecks(machine, registry, options.hostPaths, out)) b.trouble = true;

  // Windows 9x runs its start-up batch before WININIT.INI.
  if (!nt && RunStartupBatch(registry, b.drives, out).failed) b.trouble = true;
  if (!nt && CheckZoneCopiesAtStartup(machine.GetEdition(), registry, b.drives, out).failed) b.trouble = true;
  const RenameTally renames = nt ? ApplyNtPendingRenames(registry, b.drives, out)
                                 : ApplyWininit(machine.GetEdition(), b.drives, out);
  if (renames.kept || renames.registryFault) b.trouble = true;

  if (!CreatePagingFiles(machine, registry, b.drives, out)) b.trouble = true;
  if (const std::string e = b.drives.CloseAll(); !e.empty()) {
    out << "Drive flush failed: " << e << "\n";
    b.trouble = true;
  }
  // With the drives closed, the power manager reopens the one it needs.
  if (nt && !RebuildReservedHiberfile(machine, registry, options.hostPaths, out)) b.trouble = true;

  // Windows 9x starts its service programs before anyone logs on.
  if (!nt) {
    RunOnceEntries(b, RegRoot::LocalMachine, kRunServicesOnceKey, "RunServicesOnce");
    if (!b.stopped) RunEntries(b, RegRoot::LocalMachine, kRunServicesKey, "RunServices");
  }
  if (!b.stopped) RunOnceEntries(b, RegRoot::LocalMachine);
  if (!b.stopped) RunOnceEntries(b, RegRoot::CurrentUser);
  if (!b.stopped) RunEntries(b, RegRoot::LocalMachine);
  if (!b.stopped) RunEntries(b, RegRoot::CurrentUser);
  if (const std::string e = b.drives.CloseAll(); !e.empty()) {
    out << "Drive flush failed: " << e << "\n";
    b.trouble = true;
  }
  out << (b.stopped ? "Start-up ended by a restart request" : "Start-up finished")
      << (b.trouble ? " (with problems; see above)" : "") << "\n";
  return b.trouble ? 1 : 0;
}

}  // namespace zarnix::platform
