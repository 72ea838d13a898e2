// What the default machine starts with, so that a clean restart has
// something to park and bring back: Run and RunOnce entries (one that a
// restore must not start), a wallpaper, a pattern and a start-up sound,
// and a shortcut and a hidden desktop.ini in each startup folder; on
// Windows 9x also a RunServices entry and the "load" and "run" lines of
// WIN.INI. A value or file the machine already has is never replaced.
#pragma once

#include <filesystem>

#include "platform/Registry.h"
#include "platform/Result.h"
#include "platform/machine/Edition.h"

namespace zarnix::platform {

// cDrive: the host folder behind the machine's C:.
Result<void> InstallStartupSamples(Registry& registry, const std::filesystem::path& cDrive, Edition edition);

}  // namespace zarnix::platform
