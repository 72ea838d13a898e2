// Where a file of a host-folder drive lies on the host. Windows names
// compare without regard to case and may be short names; the host's names
// do not, so each component is looked up through the drive's own file
// service and the name it reports is the one the host folder stores.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/files/DriveFiles.h"

namespace zarnix::platform::files {

// windowsPath: "C:\Dir\File.txt" (either separator) on the drive whose
// host folder is root, served by files. nullopt when a component is not
// there, or the path is deeper than any path a drive holds.
std::optional<std::filesystem::path> HostPathOf(DriveFiles& files, const std::filesystem::path& root,
                                                std::string_view windowsPath);

}  // namespace zarnix::platform::files
