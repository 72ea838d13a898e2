// The facts about the current drive that a diagnostic record carries. The
// engine owns them; it hands them over through this small provider so the
// log writer never depends on the engine.
#pragma once

#include <cstdint>
#include <string>

namespace zarnix {

struct DriveSummary {
  std::string DriveRoot;       // "C:\"
  std::string FileSystemName;  // "FAT", "FAT32", "NTFS"
  std::uint64_t SizeSectors = 0;  // drive size in 512-byte sectors
  std::int64_t FileCount = 0;
  std::int64_t FolderCount = 0;
  std::int64_t ChainCount = 0;
  std::int64_t FragmentedCount = 0;
  std::int64_t FragmentedFolders = 0;
};

class DriveSummaryProvider {
 public:
  virtual ~DriveSummaryProvider() = default;
  // Empty/zero values before any drive was selected.
  virtual DriveSummary CurrentDriveSummary() const = 0;
};

}  // namespace zarnix
