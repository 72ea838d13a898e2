// Closing the machine's other programs before a restart, or when the
// Tools menu asks for it. Only windows that belong to the machine's own
// programs (found through the process id each window publishes) are ever
// listed or asked to close; the host's other windows are none of ours.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/TopWindows.h"
#include "platform/machine/MachinePrograms.h"

namespace zarnix::system::restart {

struct WindowRecord {
  std::uint32_t Handle = 0;
  std::string Title;
  std::uint32_t Pid = 0;
};

struct ClosingServices {
  platform::host::WindowSystem& windows;
  platform::MachinePrograms& programs;
  // Waits that many seconds with the window kept alive.
  std::function<void(int seconds)> waitSeconds;
  std::function<void(const std::string& text)> showMsg;
  std::function<void(const std::string& text)> showStatus;
};

// Allowed to stay open: compared on the title's first nine characters.
bool OnKeepList(const std::string& title);
// Never asked to close at all.
bool NeverAskedToClose(const std::string& title);

// The top-level windows of the machine's running programs, minus the
// program's own copies and the system's unnamed helpers.
std::vector<WindowRecord> ListTopWindows(ClosingServices& services);

// Asks every listed window to close; waits and lists again when any was asked.
std::vector<WindowRecord> ScanTopWindowsClose(ClosingServices& services);

// True when every window outside the keep list closed. With report, the
// first window that stayed is named ("<title> did not close.").
bool CloseApplications(ClosingServices& services, bool report);

}  // namespace zarnix::system::restart
