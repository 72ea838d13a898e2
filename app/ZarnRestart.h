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
