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

}  // namespace zarnix::tools
