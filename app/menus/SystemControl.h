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
};

}  // namespace zarnix::app::menus
