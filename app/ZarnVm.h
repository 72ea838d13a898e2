// The Tools menu's "&Virtual memory..." and the restart stages of the
// virtual memory setup, served by the setup's driver (system/vm) over the
// main window: its command path runs each stage's pass, its restart
// request ends the program, and the machine's start-up brings it back
// with the next stage.
#pragma once

#include <functional>
#include <string>

#include "app/DriveEngine.h"
#include "app/Zarn.h"
#include "infra/MachineFiles.h"
#include "prefs/vm/VmPageData.h"
#include "system/vm/VmSetupState.h"

namespace zarnix::app {

struct VmSetupServices {
  DriveEngine& engine;
  // The machine's drives opened for writing, for the setup's own files;
  // releaseDrives gives them back before a pass opens its drive.
  FileService* files = nullptr;
  std::function<void()> releaseDrives = [] {};
  // What the Virtual memory page shows and leaves (the preferences opener
  // hands the same object to the page).
  prefs::VmPageData* page = nullptr;
  system::vm::VmMachine machine;
  std::function<bool()> closeApplications = [] { return true; };
  std::function<bool()> suspendStartups = [] { return true; };
  std::function<void()> restoreStartups = [] {};
  std::function<bool()> disconnectLanUsers = [] { return true; };
  // XP: System Restore monitoring of a drive; true when switched.
  std::function<bool(const std::string& driveRoot, bool on)> systemRestore = [](const std::string&, bool) {
    return false;
  };
};

// Gives the window its virtual memory setup: the menu command, the "^"
// stages, the step after a stage's pass and the undo at start-up. Returns
// what fills the page's data from the configuration in force (for a
// picture of the page without running the setup).
std::function<void()> InstallVmSetup(Zarn& window, Infra& infra, VmSetupServices services);

}  // namespace zarnix::app
