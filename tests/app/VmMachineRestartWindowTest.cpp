// The virtual memory setup's restarts from the window on a real machine
// folder: before the machine goes down, the LAN users connected to it are
// disconnected after the user's OK, as a clean restart does; Cancel keeps
// them and the machine is not restarted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "AppFakes.h"
#include "app/EngineDriveEngine.h"
#include "app/MachineAppHost.h"
#include "app/MachineMenuHost.h"
#include "app/MachineVolumes.h"
#include "app/ZarnRestart.h"
#include "app/ZarnVmMachine.h"
#include "infra/Settings.h"
#include "platform/host/HostProcesses.h"
#include "platform/machine/DriveTable.h"
#include "platform/machine/LanSessions.h"
#include "platform/machine/MachinePrograms.h"
#include "platform/registry/RegistryFiles.h"
#include "system/vm/RestoreSystem.h"
#include "tests/support/FreshMachine.h"
#include "tools/MachineToolDrives.h"

namespace zarnix::app {
namespace {

namespace fs = std::filesystem;

// The program as it runs on the machine, with the setup installed.
struct MachineProgram {
  explicit MachineProgram(platform::Machine& m)
      : registry(m.RegistryFolder()),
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
    test::EnsureQtApplication();
    infra.services.clock = &clock;
    infra.services.messageBox = &messages;
    infra.services.registry = &registry;
    infra.services.logStore = &logStore;
    SaveSetting(infra, "FU", false);
    engine = std::make_unique<EngineDriveEngine>(volumes.Drives(), volumes, infra.System, &clock);
    window = std::make_unique<Zarn>(ZarnServices{*engine, host, infra, clock, prefs, true});
    vmSetup = InstallMachineVmSetup(*window, infra, m, registry, *engine, drives, host, nullptr, &startups);
    host.restoreStartups = [this] { return RestoreMachineStartups(startups); };
  }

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
  test::ScriptedMessages messages;
  test::MemoryLogStore logStore;
  test::RecordingPreferences prefs;
  test::InstantClock clock;
  Infra infra;
  MachineStartups startups;
  std::unique_ptr<EngineDriveEngine> engine;
  std::unique_ptr<Zarn> window;
  MachineVmSetup vmSetup;
};

// A setup left unfinished with the desktop settings suspended: the start
// undoes it and offers the restart; the restart meets a connected user.
TEST(VmMachineRestartWindow, LanUsersAreDisconnectedBeforeTheRestartOrItIsGivenUp) {
  for (const bool disconnect : {false, true}) {
    SCOPED_TRACE(disconnect ? "users disconnected" : "user cancels");
    ::zarnix::test::FreshMachine fresh(platform::Edition::WinXP, "vmlan", {'D'});
    auto machine = platform::Machine::Open(fresh.GetMachine().Folder());
    ASSERT_TRUE(machine) << machine.error().message;
    ASSERT_TRUE(platform::InstallNetworkLibrary(fresh.Drive('C'), true));
    platform::LanSessions lan(platform::LanSessions::FileIn(machine->StateFolder()));
    ASSERT_TRUE(lan.Add("OFFICE-PC", "maria"));
    std::ofstream(fresh.Drive('D') / "PAGEFILE.NEW").close();
    {
      MachineProgram p(*machine);
      SaveSetting(p.infra, "SSD", std::string("D:\\"));
      SaveSetting(p.infra, "Restore", true);
      // The restart question, the notice, then the LAN users' question.
      p.messages.answers = {platform::kIdOk, platform::kIdOk, disconnect ? platform::kIdOk : platform::kIdCancel};
      EXPECT_FALSE(p.window->Load(""));
      ASSERT_GE(p.messages.shown.size(), 3u);
      EXPECT_EQ(p.messages.shown[0], system::vm::kRestoreRestartQuestion);
      EXPECT_EQ(p.messages.shown[2],
                "There are 1 user(s) connected to your system.\rDisconnect these users and continue shutdown?");
    }
    EXPECT_FALSE(fs::exists(fresh.Drive('D') / "PAGEFILE.NEW")) << "the undo ran first";
    EXPECT_EQ(fs::exists(machine->StateFolder() / "restart-request"), disconnect);
    const auto left = lan.List();
    ASSERT_TRUE(left);
    EXPECT_EQ(left.value().empty(), disconnect);
  }
}

}  // namespace
}  // namespace zarnix::app
