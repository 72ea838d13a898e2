/*
 * Turns byte counts and times into the text columns of the file lists, and takes paths back out of
 * those lines. SizeUnits counts sectors, FormatSize shows them as KB, MB or GB, and DisplayLine
 * joins date, size and path. ListPath, IsUndeletablePath and IsBelowFolder look only at the path
 * text.
 */
#include "tools/FileLines.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace zarnix::tools {
namespace {

std::int32_t SectorSizeOrDefault(std::int32_t bytesPerSector) { return bytesPerSector > 0 ? bytesPerSector : 512; }

// The tenths digit of rest out of 1024 (rest < 1024).
std::string Tenths(std::int64_t whole, std::int64_t rest) {
  return std::to_string(whole) + "." + std::to_string(rest * 10 / 1024);
}

}  // namespace

std::int64_t SizeUnits(std::uint64_t bytes, std::int32_t bytesPerSector) {
  const std::uint64_t bps = static_cast<std::uint64_t>(SectorSizeOrDefault(bytesPerSector));
  // Whole sectors: what a file of that length occupies at least.
  return static_cast<std::int64_t>(bytes / bps + (bytes % bps != 0 ? 1 : 0));
}

std::string FormatSize(std::int64_t units, std::int32_t bytesPerSector,
                       const std::function<bool(const std::string&)>& numberFits) {
  if (units < 0) units = 0;
  const std::int64_t bps = SectorSizeOrDefault(bytesPerSector);
  // Kilobytes, rounded to the nearest (a 512-byte sector is half of one).
  const std::int64_t k = bps == 512 ? (units + 1) / 2 : (units * bps + 512) / 1024;
  std::string number;
  std::string unit;
  // The switch to MB comes at 1000 KB, so 1000 KB gives m 0 and shows as "0.9MB".
  if (k < 1000) {
    number = std::to_string(k);
    unit = "KB \t";
  } else {
    const std::int64_t m = k / 1024;
    unit = "MB \t";
    if (m < 100) {
      number = Tenths(m, k - m * 1024);
    } else if (m < 1000) {
      number = std::to_string(m);
    } else {
      unit = "GB \t";
      const std::int64_t g = m / 1024;
      number = g < 10 ? Tenths(g, m - g * 1024) : std::to_string(g);
    }
  }
  std::string out = "  " + number + unit;
  // Without a numberFits callback, numbers of one or two characters get the extra tab.
  const bool fits = numberFits ? numberFits(number) : number.size() <= 2;
  if (fits) out += "\t";
  return out;
}

std::string FileDate(std::int64_t unixSeconds) {
  if (unixSeconds == 0) return {};
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return "?" "?/?" "?/?" "?";  // split so no trigraph is read
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", (local.tm_mon + 1) % 100, local.tm_mday % 100,
                (local.tm_year % 100 + 100) % 100);
  return buf;
}

std::string ListPath(const std::string& line) {
  const std::size_t tab = line.rfind('\t');
  std::string path = tab == std::string::npos ? line : line.substr(tab + 1);
  // Everything from the first two-blank "<" on is cut, so "D:\A.txt  <fixed>  <fragmented>" gives
  // "D:\A.txt".
  const std::size_t note = path.find("  <");
  if (note != std::string::npos) path.resize(note);
  return path;
}

std::string DisplayLine(const WorkLine& w, std::int32_t bytesPerSector, const std::string& blankDate,
                        const std::function<bool(const std::string&)>& numberFits) {
  // Any date text without a slash, including the empty text, is shown as blankDate.
  const std::string date = w.date.find('/') == std::string::npos ? blankDate : w.date;
  if (w.isFolder) return date + "  (folder)\t" + w.path;
  return date + FormatSize(w.sizeUnits, bytesPerSector, numberFits) + w.path;
}

bool IsUndeletablePath(const std::string& path) {
  if (path.find('<') != std::string::npos) return true;
  // Without a drive prefix, only the empty path is refused. "D:/" counts as a root as well.
  if (path.size() < 2 || path[1] != ':') return path.empty();
  const std::string rest = path.substr(2);
  return rest.empty() || rest == "\\" || rest == "\\." || rest == "/";
}

bool IsBelowFolder(const std::string& path, const std::string& folder) {
  // Path must be at least two characters longer than the folder, so that a backslash and a name
  // follow it.
  if (folder.empty() || path.size() <= folder.size() + 1) return false;
  for (std::size_t i = 0; i < folder.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(path[i])) != std::tolower(static_cast<unsigned char>(folder[i]))) {
      return false;
    }
  }
  return path[folder.size()] == '\\';
}

}  // namespace zarnix::tools
