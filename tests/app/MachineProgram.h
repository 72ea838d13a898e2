// The window program as it runs over a machine folder: the machine's own
// registry files, drives, program record, network sessions and start-up
// entries, with fakes for the message boxes, the log and the clock. The
// preferences the menus open are the test's own, made before the program
// (see WithPreferences), and so is what the test installs on the window.
#pragma once

#include <QAction>

#include <memory>

#include "AppFakes.h"
#include "app/EngineDriveEngine.h"
#include "app/MachineAppHost.h"
#include "app/MachineMenuHost.h"
#include "app/MachineVolumes.h"
#include "app/ZarnRestart.h"
#include "infra/Settings.h"
#include "platform/host/HostProcesses.h"
#include "platform/machine/DriveTable.h"
#include "platform/machine/LanSessions.h"
#include "platform/machine/MachinePrograms.h"
#include "platform/registry/RegistryFiles.h"
#include "tools/MachineToolDrives.h"

namespace zarnix::app::test {

struct MachineProgram {
  MachineProgram(platform::Machine& m, PreferencesOpener& prefs)
      : machine(m),
        registry(m.RegistryFolder()),
        table(m, access),
        volumes(table, &registry),
        drives(table, access, &registry, m.StateFolder() / "urlcache.txt", {}, 0),
        menuHost(m, table, access, &registry),
        programs(platform::MachinePrograms::FileIn(m.StateFolder()), processes),
        lan(platform::LanSessions::FileIn(m.StateFolder())),
        host(m, false),
        startups{infra,
                 registry,
                 platform::IsNtEdition(m.GetEdition()),
                 host.ProgramDir(),
                 [this](char letter) -> platform::files::DriveFiles* {
                   auto opened = drives.Files(letter, true);
                   return opened.ok() ? *opened : nullptr;
                 },
                 [this] { drives.Release(); },
                 menuHost,
                 programs,
                 lan} {
    EnsureQtApplication();
    UseTestServices(infra, clock, messages, registry, logStore);
    engine = std::make_unique<EngineDriveEngine>(volumes.Drives(), volumes, infra.System, &clock);
    window = std::make_unique<Zarn>(ZarnServices{*engine, host, infra, clock, prefs, true});
    host.restoreStartups = [this] { return RestoreMachineStartups(startups); };
  }

  QAction* Item(const char* name) { return window->findChild<QAction*>(name); }

  platform::Machine& machine;
  platform::VolumeAccess access;
  platform::RegistryFiles registry;
  platform::DriveTable table;
  MachineVolumes volumes;
  tools::MachineToolDrives drives;
  MachineMenuHost menuHost;
  platform::host::HostProcessTable processes;
  platform::MachinePrograms programs;
  platform::LanSessions lan;
  MachineAppHost host;
  ScriptedMessages messages;
  MemoryLogStore logStore;
  InstantClock clock;
  Infra infra;
  MachineStartups startups;
  std::unique_ptr<EngineDriveEngine> engine;
  std::unique_ptr<Zarn> window;
};

// Put first among a program's bases, so that its preferences exist before
// the window that is given them.
template <class Prefs>
struct WithPreferences {
  Prefs prefs;
};

}  // namespace zarnix::app::test
