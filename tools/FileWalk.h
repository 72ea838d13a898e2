// The folder walk of the file lists: large files on every drive, and the
// temporary and Internet temporary folders. It reads through the drive's
// file service only, never writes, and is bounded in depth and in entries
// so that a damaged folder tree (a FAT folder pointing back at its parent)
// ends instead of running on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/DriveFiles.h"
#include "tools/FileLines.h"

namespace zarnix::tools {

class ToolMachine;

enum class WalkKind {
  LargeFiles = 1,              // files larger than a threshold; no folders, no system files
  TemporaryFiles = 2,          // files and folders untouched for a week, not held open
  InternetTemporaryFiles = 3,  // every file not held open; no folders, no system files
};

inline constexpr std::int64_t kWeekSeconds = 7 * 24 * 3600;
inline constexpr int kMaxWalkDepth = 64;
inline constexpr std::int64_t kMaxWalkEntries = 4'000'000;

struct WalkOptions {
  WalkKind kind = WalkKind::LargeFiles;
  std::uint64_t largerThanBytes = 0;  // LargeFiles: strictly larger than this
  std::int64_t startTime = 0;         // TemporaryFiles: ages count from here (seconds since 1970)
  std::int32_t bytesPerSector = 0;    // of the drive walked; 0 = a host folder
  std::function<bool()> cancelled;    // polled between entries
  std::function<void()> pump;         // every 256 entries and after each top-level folder
  std::function<void()> topFolderDone;
};

// Adds the work lines of folder ("C:" or "C:\WINDOWS\TEMP", no trailing
// backslash) and everything below it to out. Folders named "RECYCLED"
// (that exact case) are not entered; names Windows cannot hold (a host
// folder may have them) are left out. A temporary folder is listed only
// when everything below it is listed too, so deleting it can never take
// a file the list did not show.
void WalkFolder(platform::files::DriveFiles& drive, ToolMachine& machine, const std::string& folder,
                const WalkOptions& options, std::vector<WorkLine>& out);

// Work lines in the order of the sorted list (path order, without regard to case).
void SortWorkLines(std::vector<WorkLine>& lines);
// What that order compares: the line's path and date, upper-cased.
std::string WorkLineSortKey(const WorkLine& line);

}  // namespace zarnix::tools
