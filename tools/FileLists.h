// The file lists that walk the drives, built one way for the tools window
// and for `zarnix-cli list`: which drives or folder are walked, with which
// filter, and the work lines in the sorted list's order. Nothing here
// draws; the window adds its progress box through the callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "tools/AnalysisQuery.h"
#include "tools/FileLines.h"
#include "tools/FileWalk.h"

namespace zarnix::tools {

class ToolMachine;

struct ListProgress {
  std::function<bool()> cancelled;   // polled between entries
  std::function<void()> pump;        // every 256 entries and after each top-level folder
  std::function<void()> driveDone;   // after each drive of a multi-drive list
};

// A drive a list could not search: another program writing it, or a
// volume that cannot be opened.
struct UnsearchedDrive {
  char letter = 0;
  std::string reason;
};

// Files strictly larger than largerThanBytes on each of drives, sizes in
// 512-byte units on every drive so the column compares. The drives that
// cannot be opened go to unsearched, so that no front end leaves one out
// without saying so.
std::vector<WorkLine> LargeFileLines(ToolMachine& machine, const std::vector<char>& drives,
                                     std::uint64_t largerThanBytes, const ListProgress& progress,
                                     std::vector<UnsearchedDrive>* unsearched);

// A file found by the document finder.
struct FoundCopy {
  std::string name;    // as stored (copies share it exactly)
  std::string folder;  // "C:\Reports", "D:" for a drive's root
  std::int64_t modified = 0;
  std::uint64_t bytes = 0;
};

// The copies the File search items find: on each of drives, the files whose
// extension is in extensions (".DOC.TXT."), not read-only, hidden or
// system, and not a licence or read-me, grouped by exact name, only names
// found more than once, in name order. Folders of the Windows folder's
// exact name are passed by on the Windows drive, and so are "RECYCLED" and
// names starting with ".".
std::vector<FoundCopy> DocumentCopies(ToolMachine& machine, const std::vector<char>& drives,
                                      const std::string& extensions, const ListProgress& progress);

// The work lines of an analysis's files (fragmented, fixed, excluded, or
// those of a map cell), marks kept after the path. The analysis keeps no
// dates: each file's is read from its drive. On FAT a file whose path no
// longer exists gives no line; lines keep the modified time they were given.
std::vector<WorkLine> AnalysisWorkLines(ToolMachine& machine, bool isNtfs, std::vector<AnalysisLine>& lines);

// A drive root, or no folder at all: walking it for temporary files would
// list the whole drive.
bool IsUnsafeListFolder(const std::string& folder);

// The temporary (WalkKind::TemporaryFiles) or Internet temporary files
// below folder ("C:\...\Temp"); an unsafe folder is refused (EINVAL), a
// drive that cannot be opened gives its error.
Result<std::vector<WorkLine>> FolderFileLines(ToolMachine& machine, WalkKind kind, const std::string& folder,
                                              const ListProgress& progress);

}  // namespace zarnix::tools
