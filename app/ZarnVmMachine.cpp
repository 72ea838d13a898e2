/*
 * Builds the virtual memory setup's services for the running machine and installs them on the
 * window. One SharedParts object holds the drive file service and the page data, and the services
 * and the preferences dialog point into it, so the returned MachineVmSetup keeps it alive through
 * a shared_ptr. Edition flags and the Windows, boot, program and help paths are derived once from
 * the machine's edition and the host. The start-up, program-closing and System Restore callbacks
 * wrap the registry, drive and platform calls that the setup's stages later run.
 */
#include "app/ZarnVmMachine.h"

#include <optional>

#include "app/ZarnVm.h"
#include "infra/DriveFilesService.h"
#include "infra/Waiting.h"
#include "platform/machine/Edition.h"
#include "platform/machine/SystemRestore.h"
#include "prefs/vm/VmPageData.h"
#include "system/restart/RunKeys.h"
#include "system/restart/Startups.h"
#include "system/vm/RestoreSystem.h"

namespace zarnix::app {
namespace {

// Everything here is reached through raw pointers handed to the services and to the preferences,
// so its lifetime is that of the shared_ptr returned in MachineVmSetup::parts.
struct SharedParts {
  explicit SharedParts(tools::ToolMachine& drives)
      : files([&drives](char letter) -> platform::files::DriveFiles* {
          auto opened = drives.Files(letter, true);
          return opened.ok() ? *opened : nullptr;
        }) {}
  DriveFilesService files;
  prefs::VmPageData page;
};

}  // namespace

MachineVmSetup InstallMachineVmSetup(Zarn& window, Infra& infra, const platform::Machine& machine,
                                            platform::Registry& registry, DriveEngine& engine,
                                            tools::ToolMachine& drives, AppHost& host, SettingsPreferences* pages,
                                            MachineStartups* closing) {
  // Held by shared_ptr so that the addresses of files and page taken below stay valid after this
  // function returns.
  auto parts = std::make_shared<SharedParts>(drives);
  const platform::Edition edition = machine.GetEdition();
  const bool nt = platform::IsNtEdition(edition);
  VmSetupServices services{engine};
  services.files = &parts->files;
  services.releaseDrives = [&drives] { drives.Release(); };
  services.page = &parts->page;
  const platform::EditionFlags flags = platform::EditionFlagsOf(edition);
  services.machine.IsWinNT = flags.IsWinNT;
  services.machine.IsWinXP = flags.IsWinXP;
  services.machine.IsWin2000 = flags.IsWin2000;
  services.machine.WindowsDir = platform::WindowsDirOf(edition);
  // Taken as the first two characters of WindowsDir: a WindowsDir of "C:\WINDOWS" gives "C:" here
  // and "C:\" as BootDir.
  services.machine.WindowsDrive = services.machine.WindowsDir.substr(0, 2);
  services.machine.BootDir = services.machine.WindowsDrive + "\\";
  services.machine.ProgramDir = host.ProgramDir();
  // The help file name is appended directly, so ProgramDir is expected to end with a separator.
  services.machine.HelpFile = services.machine.ProgramDir + "Zarnix.hlp";
  services.machine.PrivateTempDir = system::vm::PrivateTempDirOf(services.machine.WindowsDrive);
  // Default: calls the window's own close entry when one is set, and reports success either way.
  services.closeApplications = [&window] {
    if (window.SystemEntries().CloseApplications) window.SystemEntries().CloseApplications();
    return true;
  };
  // With a MachineStartups, closing programs and disconnecting LAN users both go through it
  // instead, and their results are passed on.
  if (closing != nullptr) {
    services.closeApplications = [&window, closing] { return CloseMachinePrograms(window, *closing); };
    services.disconnectLanUsers = [closing] { return DisconnectMachineLanUsers(*closing); };
  }
  services.restoreStartups = [&host] { host.RestoreStartups(); };
  // Moves the start-up items aside from the registry, three special folders and the program's
  // folder. On 9x it also moves WIN.INI entries on drive C.
  services.suspendStartups = [&infra, &registry, &drives, &host, nt] {
    using namespace system::restart;
    StartupItems items{registry, nt, {}, nullptr, [](const std::string&) {}};
    items.folders.folders = {SpecialFolderPath(infra, 7), SpecialFolderPath(infra, 24), SpecialFolderPath(infra, 29)};
    items.folders.programDir = host.ProgramDir();
    items.folders.drive = [&drives](char letter) -> platform::files::DriveFiles* {
      auto opened = drives.Files(letter, true);
      return opened.ok() ? *opened : nullptr;
    };
    // Kept in the lambda's scope so that the pointer stored in items.winIni stays valid for the
    // SuspendStartups call.
    std::optional<WinIni> ini;
    if (!nt) {
      // When drive C cannot be opened, winIni stays null and the suspension runs without WIN.INI.
      if (platform::files::DriveFiles* c = items.folders.drive('C')) {
        ini.emplace(WinIni{*c, "C:\\WINDOWS\\WIN.INI", registry, [](const std::string&) {}});
      }
    }
    items.winIni = ini ? &*ini : nullptr;
    const bool ok = SuspendStartups(items, kMoveSuspend);
    // The drives opened for writing above are given back whatever the suspension returned.
    drives.Release();
    return ok;
  };
  // Builds a fresh SystemRestore over the machine's folders on each call; true only when
  // SetMonitoring succeeds.
  services.systemRestore = [&machine](const std::string& root, bool on) {
    return platform::SystemRestore(machine.Folder(), machine.StateFolder()).SetMonitoring(root, on).ok();
  };
  const std::function<void()> fillPage = InstallVmSetup(window, infra, std::move(services));
  // The preferences dialog gets the very page object the setup fills, so both see the same data.
  if (pages != nullptr) pages->vmPage = &parts->page;
  return MachineVmSetup{parts, &parts->page, fillPage};
}

}  // namespace zarnix::app
