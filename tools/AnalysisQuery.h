// The tools window's read-only view of the last analysis: the files a pass
// listed as fragmented, fixed or excluded, and the files that occupy a
// range of clusters (one cell of the drive map) with the marks that explain
// them. Nothing here changes the engine's tables, so opening a list never
// makes the analysis stale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace zarnix::tools {

// Kinds of the pass's file list.
inline constexpr int kListFragmented = 0;
inline constexpr int kListFixed = 1;
inline constexpr int kListExcluded = 2;

// A file of the pass's list: path, tab, kind, as the pass wrote it.
struct ListedFile {
  std::string path;
  int kind = kListFragmented;
  std::int32_t fileIndex = 0;
};

struct AnalysisLine {
  std::string path;        // "D:\Folder\File.txt", "E:<$MFT>", "D:\."
  std::string annotation;  // "  <fixed>", "  <system>", "  <fragmented>", "  <root>", " <excluded>"
  bool isFolder = false;
  std::int64_t sizeSectors = 0;  // allocated (NTFS) or stored size, in sectors
  std::int64_t modified = 0;     // seconds since 1970; 0 = not known here
};

class AnalysisQuery {
 public:
  virtual ~AnalysisQuery() = default;
  virtual std::string DriveName() const = 0;
  virtual bool IsNtfs() const = 0;
  virtual std::int32_t BytesPerSector() const = 0;
  virtual std::int64_t ClustersPerCell() const = 0;
  // The files of one kind, with their annotations, in the pass's order.
  virtual Result<std::vector<AnalysisLine>> LinesOfKind(int kind) = 0;
  // The files with clusters in [first, first + count).
  virtual Result<std::vector<AnalysisLine>> FilesInRange(std::int64_t first, std::int64_t count) = 0;
};

// Parses a line of the main window's pass list ("path\tkind").
bool ParseListedFile(const std::string& line, std::int32_t fileIndex, ListedFile& out);

}  // namespace zarnix::tools
