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
  // Filled by ListRecycled: what the item holds now (a folder's size is
  // the sum of the files below it).
  bool isFolder = false;
  std::uint64_t size = 0;
};

// Moves path into the recycle folder. driveLetter names the drive in the
// stored name. EINVAL for the root and for anything already recycled.
FileStatus Recycle(DriveFiles& drive, std::string_view path, char driveLetter, std::int64_t now,
                   RecycledItem* recorded = nullptr);

// The recycled items that are still there, oldest first. Records whose
// names could reach outside the recycle folder, or whose origin lies inside
// it, are not items: an index edited by hand cannot move other files.
FileStatus ListRecycled(DriveFiles& drive, std::vector<RecycledItem>& out);

// Moves an item back to its original path (recreating missing folders);
// EEXIST when something else has taken that path meanwhile (whatever it
// is: a file, a folder, a link on a host folder). Nothing is ever written
// over what is there.
FileStatus RestoreRecycled(DriveFiles& drive, std::string_view storedName);

// Deletes the listed items for good, folders with everything below them.
// Entries of the recycle folder that no record names (another system's
// recycle data) are left alone. removed gets the items that went; an item
// that could not be removed entirely keeps its record and ends the call
// with its error.
FileStatus EmptyRecycled(DriveFiles& drive, std::vector<RecycledItem>* removed = nullptr);

}  // namespace zarnix::platform::files
