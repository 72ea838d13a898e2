#include "system/restart/LanDisconnect.h"

namespace zarnix::system::restart {

bool DisconnectSession(platform::LanSessions& sessions, const platform::LanSession& session, bool ntFamily) {
  const Result<int> ended = ntFamily ? sessions.Remove("\\\\" + session.computer, session.user)
                                     : sessions.RemoveByKey(session.computer, session.key);
  return ended.ok() && ended.value() > 0;
}

bool DisconnectLanUsers(LanServices& services, bool quiet, bool& quitRequested) {
  if (!services.libraryPresent) return true;
  const Result<std::vector<platform::LanSession>> listed = services.sessions.List();
  // A service that cannot be asked has no users to disconnect.
  if (!listed || listed.value().empty()) return true;
  const std::vector<platform::LanSession>& sessions = listed.value();
  if (!quiet && !services.askOkCancel("There are " + std::to_string(sessions.size()) +
                                      " user(s) connected to your system.\rDisconnect these users and continue "
                                      "shutdown?")) {
    quitRequested = true;
    return false;
  }
  for (const platform::LanSession& s : sessions) {
    if (services.disconnect) {
      services.disconnect(s);
    } else {
      DisconnectSession(services.sessions, s, services.ntFamily);
    }
  }
  // What is left is counted again rather than inferred from the answers:
  // one removal may end two sessions of the same user and client.
  const Result<std::vector<platform::LanSession>> left = services.sessions.List();
  if (left && left.value().empty()) return true;
  services.showError("Disconnect failed");
  quitRequested = true;
  return false;
}

}  // namespace zarnix::system::restart
