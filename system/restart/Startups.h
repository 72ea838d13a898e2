// Every startup item of the machine at once: what a clean restart parks
// before the restart and what the next normal start of the program, or
// its exit from the clean environment, brings back.
#pragma once

#include "system/restart/RunKeys.h"
#include "system/restart/StartupFolders.h"
#include "system/restart/WinIniLines.h"

namespace zarnix::system::restart {

struct StartupItems {
  platform::Registry& registry;
  bool ntFamily = true;
  StartupFolderSet folders;
  WinIni* winIni = nullptr;  // Windows 9x only
  StartCommand start;        // a restored command line, started at once
};

// The Run-type keys of the user, then of the machine, the startup folders,
// then on Windows 9x the WIN.INI lines. Suspending stops at the first item
// that cannot be parked (false); restoring carries on after failures.
bool SuspendStartups(StartupItems& items, int flags);

// The restore of a normal start. Returns true when items are still
// suspended in effect: on the NT family parked services only start again
// after another restart, so everything is put back without starting
// anything and the caller must restart the machine.
bool RestoreStartups(StartupItems& items);

}  // namespace zarnix::system::restart

namespace zarnix::system::restart {

// True while a suspend left a Run-type key parked ("<Save>" beside it) or,
// on the NT family, the services' start modes.
bool StartupKeysParked(platform::Registry& registry, bool ntFamily);

}  // namespace zarnix::system::restart
