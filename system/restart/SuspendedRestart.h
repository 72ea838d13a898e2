// A restart of the machine with its startup items parked: what the Tools
// menu's clean restart asks for, and what a virtual-memory stage needs
// before its restart. The other programs are asked to close, the startup
// items and desktop extras are parked, the program puts itself into
// RunOnce with its start argument, network users are disconnected and
// the restart is requested. Every way out that does not restart leaves the
// machine as it was.
#pragma once

#include <functional>
#include <string>

#include "system/restart/CloseApplications.h"
#include "system/restart/LanDisconnect.h"
#include "system/restart/Startups.h"

namespace zarnix::system::restart {

struct SuspendedRestart {
  StartupItems& items;
  // Null when the machine has no windows to close (no display).
  ClosingServices* closing = nullptr;
  LanServices& lan;
  // "Continue shutdown?" after a program stayed open; true for Yes.
  std::function<bool(const std::string& question)> askYesNo;
  std::function<void(const std::string& text)> showError;
  // The RunOnce command that brings the program back after the restart:
  // the quoted program path and the start argument.
  std::string runOnceCommand;
  platform::RegRoot runOnceRoot = platform::RegRoot::CurrentUser;
};

enum class SuspendedRestartOutcome {
  Restart,         // everything is parked; the caller restarts the machine now
  GivenUp,         // the user declined, or network users stayed
  RegistryFailed,  // parking failed; "Error accessing registry" was shown
};

inline constexpr const char* kRunOnceValueName = "Zarnix";

// Parks, writes RunOnce and disconnects users. Anything but Restart has
// already put every parked item back (without starting programs) and
// removed the RunOnce value.
SuspendedRestartOutcome PrepareSuspendedRestart(SuspendedRestart& r);

}  // namespace zarnix::system::restart
