// What the program's start finds left over from a clean restart or an
// unfinished virtual memory setup, and the texts with which it offers the
// restart that brings the system's settings back.
#pragma once

#include <string>

#include "infra/Infra.h"

namespace zarnix::system::vm {

inline constexpr const char* kRestoreRestartQuestion =
    "The system must be restarted to restore\rsystem settings.\r\rDo you want to restart your computer now?";
inline constexpr const char* kRestoreRestartNotice = "The system must be restarted to restore\rsystem settings.";

// Windows 9x: the temporary folder the setup points TMP at while it runs.
std::string PrivateTempDirOf(const std::string& windowsDrive);

// True when undoing what is left takes a restart of the machine: desktop
// settings still suspended ("Restore"), or else on the NT family services
// a clean restart saved ("<Save>" beside the services key), on Windows 9x a
// TMP still pointing at the setup's own temporary folder. Read before the
// start-up items are restored, which brings the desktop settings back too.
bool RestartNeededToRestore(Infra& infra, bool ntFamily, const std::string& privateTempDir);

}  // namespace zarnix::system::vm
