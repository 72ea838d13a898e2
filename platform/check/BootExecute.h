// The boot-time disk check requests Windows keeps in the Session Manager's
// BootExecute list: the program asks for a check of a drive that is in use
// by adding "autocheck autochk /p \??\X:" at the front of the list, and the
// machine's start-up (`zarnix-machine boot`) runs each such check and drops
// its entry. Other entries of the list (Windows' own "autocheck autochk *")
// are left as they are.
#pragma once

#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/Result.h"

namespace zarnix::platform::check {

inline constexpr const char* kSessionManagerKey = "System\\CurrentControlSet\\Control\\Session Manager";
inline constexpr const char* kBootExecuteValue = "BootExecute";
// Windows reads at most this many entries of the list.
inline constexpr std::size_t kBootExecuteMaxEntries = 257;

// "autocheck autochk /p \??\C:" for 'C'.
std::string ScheduledCheckEntry(char letter);

// Puts the drive's entry first unless it is already in the list (exact
// text, up to the first empty entry); a missing key or value is created.
// true when the entry was added, false when it was there already.
Result<bool> ScheduleBootCheck(Registry& registry, char letter);

// The drive letters whose check entry is in the list, in list order.
std::vector<char> ScheduledCheckLetters(Registry& registry);

// Removes the drive's check entries; the other entries keep their order.
Result<void> DropScheduledCheck(Registry& registry, char letter);

}  // namespace zarnix::platform::check
