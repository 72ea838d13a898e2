// The two-step line format of the file lists: a work line per file or
// folder found (path, date, size), kept in path order, and the display
// line the user sees (date column, size column, path). The path is always
// the last tab-separated column of a display line, so commands can take it
// back with ListPath whatever the columns before it hold.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zarnix::tools {

// One file or folder found by a walk or named by the engine.
struct WorkLine {
  std::string path;          // "D:\Folder\File.txt", annotations such as "  <fixed>" included
  std::string date;          // FileDate text, or empty
  bool isFolder = false;
  std::int64_t sizeUnits = 0;  // in units of the drive's sector size (512 when it has none)
  // What a script reads instead of the columns: the exact size (0 for a
  // folder) and the last-write time in seconds since 1970 (0 = not known).
  std::uint64_t bytes = 0;
  std::int64_t modified = 0;
};

// Size in sector units, rounded to the nearest unit (ties to even); an
// empty file is 0 units. bytesPerSector 0 means a drive without sectors (a
// host folder), counted in 512-byte units.
std::int64_t SizeUnits(std::uint64_t bytes, std::int32_t bytesPerSector);

// "  1.4MB \t" style size column. units are SizeUnits of a drive with
// bytesPerSector (0 = 512). The tenths digit is the remainder in tenths of
// 1024, so 1034 KB shows 1.0 MB and 2 GB + 5 MB shows 2.0 GB. numberFits
// tells whether the number's text is narrow enough to need one more tab
// for the columns to line up.
std::string FormatSize(std::int64_t units, std::int32_t bytesPerSector,
                       const std::function<bool(const std::string&)>& numberFits = {});

// "mm/dd/yy" of a time in seconds since 1970 UTC, in the machine's local
// time; "??/??/??" when it cannot be converted. 0 (no time recorded) gives
// an empty text.
std::string FileDate(std::int64_t unixSeconds);

// The path of a display or work line: the text after its last tab, less
// an annotation that starts with two blanks and "<".
std::string ListPath(const std::string& line);

// The display line of a work line; blankDate stands in for a missing date.
std::string DisplayLine(const WorkLine& w, std::int32_t bytesPerSector, const std::string& blankDate,
                        const std::function<bool(const std::string&)>& numberFits = {});

// A path the Delete command must never hand over: a drive root ("D:",
// "D:\", "D:\.") or anything carrying an annotation ("<root>", "<$MFT>").
bool IsUndeletablePath(const std::string& path);

// Whether path lies below folder ("D:\A\B" below "D:\A"; "D:\AB" is not),
// without regard to case, as Windows paths compare.
bool IsBelowFolder(const std::string& path, const std::string& folder);

}  // namespace zarnix::tools
