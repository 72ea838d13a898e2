// Parking the machine's startup entries for a clean restart and bringing
// them back: the Run-type keys of the registry, and on the NT family the
// start mode of the services that run in a process of their own or a
// shared one. Parked entries live beside their key, under the same path
// followed by "<Save>", so the next start of the program finds them.
#pragma once

#include <functional>
#include <string>

#include "platform/Registry.h"

namespace zarnix::system::restart {

enum MoveFlags : int {
  kMoveSuspend = 1,    // clear: restore
  kMoveStartNow = 2,   // restoring: start the restored programs at once
  kMoveDiscard = 4,    // remove the entries without parking them
};

inline constexpr const char* kCurrentVersionBase = "Software\\Microsoft\\Windows\\CurrentVersion\\";
inline constexpr const char* kPoliciesBase = "Software\\Microsoft\\Windows\\CurrentVersion\\policies\\Explorer\\";
inline constexpr const char* kServicesKey = "System\\CurrentControlSet\\Services";
inline constexpr const char* kSafeBootMinimalKey = "System\\CurrentControlSet\\Control\\SafeBoot\\Minimal";
inline constexpr const char* kParkedSuffix = "<Save>";

// Starts a restored command line (the machine's start-up rule decides how).
using StartCommand = std::function<void(const std::string& commandLine)>;

// One Run-type key. A value reaches the other key and leaves its source
// in one registry change, so a failure half-way loses nothing.
bool MoveRunKey(platform::Registry& registry, platform::RegRoot root, const std::string& base,
                const std::string& keyName, int flags, const StartCommand& start);

// The start modes of the services outside the safe-boot list. Without
// that list nothing can tell which services Windows needs, so a suspend
// fails.
bool MoveServices(platform::Registry& registry, bool suspend);

// The Run-type keys of one root in their order: "Run", "RunOnce", then on
// the NT family the policies "Run" and the services (the machine's root
// only), on Windows 9x "RunOnceEx", "RunServices", "RunServicesOnce".
bool MoveRunKeys(platform::Registry& registry, platform::RegRoot root, bool ntFamily, int flags,
                 const StartCommand& start);

}  // namespace zarnix::system::restart
