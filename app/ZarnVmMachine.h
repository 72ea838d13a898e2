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
#include "platform/Registry.h"
#include "platform/machine/Machine.h"
#include "tools/ToolMachine.h"

namespace zarnix::app {

// Installs the setup on the window; the returned object holds what the
// setup and the page share and must outlive the window's use of it.
std::shared_ptr<void> InstallMachineVmSetup(Zarn& window, Infra& infra, const platform::Machine& machine,
                                            platform::Registry& registry, DriveEngine& engine,
                                            tools::ToolMachine& drives, AppHost& host, SettingsPreferences* pages);

}  // namespace zarnix::app
