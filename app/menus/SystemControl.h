// The system-control procedures the Tools menu starts (clean restart,
// closing programs, erasing free space, virtual memory setup). Each is
// handed to the window by the module that provides it; one left empty
// keeps its menu item hidden, so no item is offered that does nothing.
#pragma once

#include <functional>

namespace zarnix::app::menus {

struct SystemControl {
  // Each may set the window's Closing when it ends the program (a restart).
  std::function<void()> CleanRestart;
  // After the user agreed to close all other applications; reports what it did.
  std::function<void()> CloseApplications;
  // Asks for a drive and erases its free space.
  std::function<void()> EraseFreeSpace;
  std::function<void()> StartVmSetup;
  // The virtual memory setup across restarts: the preparing pass repeated
  // by a "^0" start, the step after a stage's pass (1 to 3), the end after
  // the last stage's, and the undo of a setup left unfinished.
  std::function<void()> RunVmStages;
  // Before a stage's pass (1 to 4): the sizes asked for the setup drive;
  // false when the setup cannot go on (it is then undone).
  std::function<bool()> ResumeVmStage;
  std::function<void()> NextVmStage;
  std::function<void()> FinishVmSetup;
  std::function<void()> UndoVmSetup;
  // The restart that brings back what an undone setup or clean restart
  // left: LAN users disconnected first; false when it did not happen.
  std::function<bool()> RestartToRestore;
  // Windows 9x, a start without a stage: true while TMP still names the
  // setup's temporary folder; otherwise that folder is removed.
  std::function<bool()> SetupTempFolderInUse;
};

}  // namespace zarnix::app::menus
