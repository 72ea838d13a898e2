// The Tools menu's commands that close the machine's programs and restart
// it cleanly, and the restore of parked startup items, served by the
// system-control module over the machine's registry, drives, record of
// its programs and the X display's windows.
#pragma once

#include <functional>
#include <string>

#include "app/Preferences.h"
#include "app/Zarn.h"
#include "app/menus/MenuMachine.h"
#include "platform/Registry.h"
#include "platform/files/DriveFiles.h"
#include "platform/machine/LanSessions.h"
#include "platform/machine/MachinePrograms.h"

namespace zarnix::app {

// What parking and restoring the machine's startup items reach.
struct MachineStartups {
  Infra& infra;
  platform::Registry& registry;
  bool ntFamily = true;
  std::string programDir;  // "C:\PROGRA~1\ZARNIX\"
  // The machine's drives, opened writable; released after each use.
  std::function<platform::files::DriveFiles*(char letter)> drive;
  std::function<void()> releaseDrives;
  // Starts a restored program the machine maps to a host program.
  menus::MenuMachine& machine;
  platform::MachinePrograms& programs;
  platform::LanSessions& lanSessions;
};

// Gives the window its "C&lose Apps..." command.
void InstallCloseApps(Zarn& window, Infra& infra, platform::MachinePrograms& programs);

// Gives the window its "Clean &Restart..." command: the clean restart page,
// then the machine restarted with the startup items parked and the
// program in RunOnce ("2", or "0" combined with a batch run).
void InstallCleanRestart(Zarn& window, PreferencesOpener& preferences, MachineStartups& startups);

// The restore of a normal start and of the exit from the clean
// environment. A restored program the machine maps to a host program is
// started from an argument vector as one of the machine's programs; any
// other is only logged. True when items stay suspended until the machine
// restarts (parked NT services).
bool RestoreMachineStartups(MachineStartups& startups);

// What a clean restart does before the machine goes down, for the virtual
// memory setup's restarts: the machine's programs asked to close (true when
// all did; the first that stayed is named), and the LAN users disconnected
// after the user's OK (false when any stays or the user cancels).
bool CloseMachinePrograms(Zarn& window, MachineStartups& startups);
bool DisconnectMachineLanUsers(MachineStartups& startups);

}  // namespace zarnix::app
