// Disconnecting the users connected to the machine's shared folders
// before a restart. The sessions are the machine's simulated network
// service; without the system's network library there is none to end.
#pragma once

#include <functional>
#include <string>

#include "platform/machine/LanSessions.h"

namespace zarnix::system::restart {

struct LanServices {
  platform::LanSessions& sessions;
  bool ntFamily = true;
  // The system folder holds the network library (looked for at start-up).
  bool libraryPresent = false;
  // OK and Cancel; true for OK.
  std::function<bool(const std::string& prompt)> askOkCancel;
  std::function<void(const std::string& text)> showError;
  // Ends one session; the machine's session file unless a test says otherwise.
  std::function<bool(const platform::LanSession& session)> disconnect;
};

// One session: by client ("\\" and its computer name) and user on the NT
// family, by computer name and key on Windows 9x.
bool DisconnectSession(platform::LanSessions& sessions, const platform::LanSession& session, bool ntFamily);

// True when no session remains. Cancel, or a session that could not be
// ended, sets quitRequested: the restart is given up.
bool DisconnectLanUsers(LanServices& services, bool quiet, bool& quitRequested);

}  // namespace zarnix::system::restart
