// The Tools menu's commands that close the machine's programs, served by
// the system-control module over the machine's record of its programs and
// the X display's windows.
#pragma once

#include "app/Zarn.h"
#include "platform/machine/MachinePrograms.h"

namespace zarnix::app {

// Gives the window its "C&lose Apps..." command.
void InstallCloseApps(Zarn& window, Infra& infra, platform::MachinePrograms& programs);

}  // namespace zarnix::app

#include <functional>

#include "app/menus/MenuMachine.h"
#include "platform/Registry.h"
#include "platform/files/DriveFiles.h"

namespace zarnix::app {

// The restore of a normal start and of the exit from the clean
// environment. A restored program the machine maps to a host program is
// started from an argument vector as one of the machine's programs; any
// other is only logged. True when items stay suspended until the machine
// restarts (parked NT services).
bool RestoreMachineStartups(Infra& infra, platform::Registry& registry, bool ntFamily, const std::string& programDir,
                            const std::function<platform::files::DriveFiles*(char letter)>& drive,
                            menus::MenuMachine& machine);

}  // namespace zarnix::app
