// Windows 9x runs AUTOEXEC.BAT before WININIT.INI. The host runs no DOS
// programs, so only the start-up batch the program prepares for its
// virtual memory setup (first line ":Zarnix") is carried out, and of it
// only what that batch does: COPY of a file between full paths, ATTRIB of
// one full path; SET, ECHO, REM and labels have nothing to do here. Any other line, and any
// other batch, is listed and not run.
#pragma once

#include <iosfwd>
#include <string>

#include "platform/Registry.h"
#include "platform/boot/BootDrives.h"

namespace zarnix::platform {

struct BatchTally {
  int copied = 0;
  int failed = 0;
};

// BootDir of HKLM "Software\Microsoft\Windows\CurrentVersion\Setup", "C:\" when missing.
std::string BootFolderOf(Registry& registry);

BatchTally RunStartupBatch(Registry& registry, BootDrives& drives, std::ostream& out);

// Copies a file (replacing the target, as COPY does) in pieces.
std::string CopyOnDrives(BootDrives& drives, const std::string& source, const std::string& target);

}  // namespace zarnix::platform
