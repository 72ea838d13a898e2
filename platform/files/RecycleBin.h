// The recycle folder of a drive: deletions the user asks for move the file
// or folder there under a new name ("Dc1.txt" for the first item recycled
// from drive C:), with a record of where it came from, so that they can be
// undone. The folder sits in the drive's root (DriveFiles::RecycleFolderName)
// and is hidden and system, as Windows keeps it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/DriveFiles.h"

namespace zarnix::platform::files {

struct RecycledItem {
  std::string storedName;    // name inside the recycle folder
  std::string originalPath;  // "\Folder\name.ext"
  std::int64_t deletedAt = 0;
};

// Moves path into the recycle folder. driveLetter names the drive in the
// stored name. EINVAL for the root and for anything already recycled.
FileStatus Recycle(DriveFiles& drive, std::string_view path, char driveLetter, std::int64_t now,
                   RecycledItem* recorded = nullptr);

// The recycled items that are still there, oldest first.
FileStatus ListRecycled(DriveFiles& drive, std::vector<RecycledItem>& out);

// Moves an item back to its original path (recreating missing folders);
// EEXIST when something else has taken that path meanwhile.
FileStatus RestoreRecycled(DriveFiles& drive, std::string_view storedName);

}  // namespace zarnix::platform::files
