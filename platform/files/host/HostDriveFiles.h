// The file service of a drive backed by a host folder. Names are looked up
// without regard to case; short names are made up per folder the way the FAT
// service makes them. The drive never leaves its folder: every component is
// opened relative to its parent with O_NOFOLLOW, symbolic links are refused
// wherever they appear, and only regular files and folders are opened
// (a FIFO, socket or device node is never opened).
#pragma once

#include <filesystem>
#include <memory>

#include "platform/files/DriveFiles.h"

namespace zarnix::platform::files {

// nullptr with status set when root is not a folder that can be opened.
std::unique_ptr<DriveFiles> OpenHostDrive(const std::filesystem::path& root, FileStatus& status);

}  // namespace zarnix::platform::files
