// The virtual memory setup on the running machine: its drives opened for
// writing through the tools' drive adapter, its start-up items, its
// simulated System Restore, and the Virtual memory page's data shared with
// the preferences dialog.
#pragma once

#include <memory>

#include "app/AppHost.h"
#include "app/DriveEngine.h"
#include "app/Preferences.h"
#include "app/Zarn.h"
#include "app/ZarnRestart.h"
#include "prefs/vm/VmPageData.h"
#include "platform/Registry.h"
#include "platform/machine/Machine.h"
#include "tools/ToolMachine.h"

namespace zarnix::app {

struct MachineVmSetup {
  // What the setup and the page share; must outlive the window's use of it.
  std::shared_ptr<void> parts;
  prefs::VmPageData* page = nullptr;
  // Fills page from the configuration in force.
  std::function<void()> fillPage = [] {};
};

// Installs the setup on the window. With closing, the setup's restarts
// close the machine's programs and its LAN users as a clean restart does.
MachineVmSetup InstallMachineVmSetup(Zarn& window, Infra& infra, const platform::Machine& machine,
                                            platform::Registry& registry, DriveEngine& engine,
                                            tools::ToolMachine& drives, AppHost& host, SettingsPreferences* pages,
                                            MachineStartups* closing = nullptr);

}  // namespace zarnix::app
