// `zarnix-machine boot`: what Windows does while it starts, done against a
// machine, in Windows' order:
//   1. the restart or shut-down request that ended the last session is
//      taken up (state/restart-request, removed);
//   1b. disk checks scheduled in BootExecute run and their entries go
//      (platform/check/ScheduledChecks.h);
//   2. delayed renames: PendingFileRenameOperations on the NT family,
//      WININIT.INI [rename] on Windows 9x (DelayedRenames.h), there after
//      the program's own AUTOEXEC.BAT (StartupBatch.h);
//   3. the paging files are created, grown or cut to their initial sizes
//      (PagingFilesAtStartup.h);
//   4. (Windows 9x: HKLM RunServicesOnce, removed before they run, and
//      RunServices); RunOnce entries, HKLM then HKCU: each is removed from
//      the registry before it runs, then reported;
//   5. Run entries, HKLM then HKCU, reported.
// With `run`, an entry naming the program folder's Zarnix.exe or
// Dudozav.exe starts the host's `zarnix` or `dudozav` (from programFolder)
// with the entry's arguments; other programs are only listed. When a
// started program asks for a restart, this start-up ends there, as the PC
// would go down: what is left waits for the next `boot`.
#pragma once

#include <filesystem>
#include <iosfwd>

#include "platform/Registry.h"
#include "platform/boot/HostProgram.h"
#include "platform/machine/HostDeviceUse.h"
#include "platform/machine/Machine.h"

namespace zarnix::platform {

inline constexpr const char* kRunOnceKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Windows 9x only, run before the RunOnce and Run keys.
inline constexpr const char* kRunServicesOnceKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServicesOnce";
inline constexpr const char* kRunServicesKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
inline constexpr const char* kMemoryManagementKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

struct BootOptions {
  bool run = false;                      // start the project's programs
  std::filesystem::path programFolder;   // host folder holding `zarnix` and `dudozav`
  HostDevicePaths hostPaths;
};

// 0 when every step went through; 1 when something was kept for the next
// start or could not be done (the output says what).
int BootMachine(const Machine& machine, Registry& registry, const BootOptions& options,
                const ProgramRunner& runner, std::ostream& out);

}  // namespace zarnix::platform
