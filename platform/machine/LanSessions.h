// The network sessions of users connected to the machine's shared
// folders. A machine folder has no network server behind it, so the
// sessions are simulated: a small text file in the machine's state folder,
// one session a line ("key<TAB>computer<TAB>user"), changed atomically
// under a lock. `zarnix-machine lan` adds and removes sessions; the LAN
// users view lists and ends them, and so can a restart that must
// disconnect users first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace zarnix::platform {

// The system folder's network library whose presence tells that the
// machine serves network sessions at all ("NETAPI32.DLL" on the NT family,
// "SVRAPI.DLL" on Windows 9x), as a full Windows path.
std::string NetworkLibraryPath(bool ntFamily);

// Puts a stand-in for that library into the system folder of the machine's
// C: (a host folder), so the LAN users view has sessions to show.
Result<void> InstallNetworkLibrary(const std::filesystem::path& cDriveFolder, bool ntFamily);

struct LanSession {
  std::uint16_t key = 0;  // the connection key Windows 9x reports beside the names
  std::string computer;   // the client computer's name, without "\\"
  std::string user;
  bool operator==(const LanSession&) const = default;
};

// EINVAL when the computer (without its leading "\\") or the user name is
// empty or holds a tab or line break: such a name cannot be stored in the
// one-line-per-session file, nor match a session there.
Result<void> CheckLanNames(const std::string& computer, const std::string& user);

class LanSessions {
 public:
  explicit LanSessions(std::filesystem::path file) : file_(std::move(file)) {}
  static std::filesystem::path FileIn(const std::filesystem::path& stateFolder) {
    return stateFolder / "lansessions.txt";
  }

  // Every session in the order they connected; none when the file is missing.
  Result<std::vector<LanSession>> List() const;
  // Connects a user from a computer; the session gets the next free key.
  // EINVAL for an empty name or one with a tab or line break.
  Result<LanSession> Add(const std::string& computer, const std::string& user);
  // Ends the sessions of that user from that client (NT style: the client
  // may carry its leading "\\"; names compare without regard to case).
  // Returns how many ended; ENOENT when none matched.
  Result<int> Remove(const std::string& client, const std::string& user);
  // Ends the session of that computer with that key (Windows 9x style).
  Result<int> RemoveByKey(const std::string& computer, std::uint16_t key);

 private:
  template <typename Match>
  Result<int> RemoveWhere(Match match, const std::string& what);
  std::filesystem::path file_;
};

}  // namespace zarnix::platform
