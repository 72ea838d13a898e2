// Deleting what the user chose in a file list: every path is checked
// before any is handed over, then each goes to its drive's recycle folder.
// Files another program holds open stay where they are (a folder with
// such a file inside stays whole), and so does anything already in the
// recycle folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/FileLines.h"

namespace zarnix::tools {

class ToolMachine;

inline constexpr const char* kCannotDeleteText = "This item cannot be deleted.";

struct DeleteResult {
  bool refused = false;                 // a root or annotated path: nothing was touched
  std::vector<std::string> notDeleted;  // paths that still exist afterwards
};

// The confirmation asked once per command: the count, and that folders go
// with all their contents.
std::string DeleteConfirmText(const std::vector<std::string>& paths, int folderCount);

// Sends the paths ("D:\Folder\file.txt") to the recycle folders of their
// drives. now is recorded with each item (seconds since 1970).
DeleteResult DeleteToRecycle(ToolMachine& machine, const std::vector<std::string>& paths, std::int64_t now);

// The paths that still exist: what is counted as not deleted after a
// delete, and after a confirmation answered No (which deletes nothing).
std::vector<std::string> PathsStillThere(ToolMachine& machine, const std::vector<std::string>& paths);

// "n file(s) were not deleted."
std::string NotDeletedText(std::size_t count);

// An item of a drive's recycle folder as the Recycle Bin view lists it:
// the line shows the original path, the date it was deleted and its size.
struct RecycledLine {
  WorkLine line;  // path "D:\Folder\name.txt", modified = when it was deleted
  char letter = 0;
  std::string storedName;
};

// The recycled items of drives, in the order of the original paths; a
// drive that cannot be read adds none.
std::vector<RecycledLine> RecycledLines(ToolMachine& machine, const std::vector<char>& drives);

// Moves the items back to their original paths; the ones that cannot go
// back (something is at their place now) are returned, and stay.
std::vector<RecycledLine> RestoreRecycledLines(ToolMachine& machine, const std::vector<RecycledLine>& items);

}  // namespace zarnix::tools
