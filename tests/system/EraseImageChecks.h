// What an erase of free space must leave on a volume image, asked of the
// independent tools: every unit sleuthkit's blkls lists as unallocated inside
// the data area holds only the pattern, every file reads back with its hash,
// the free count is what it was, the checker is content, and no erase file
// is left. Header-only: the engine's and the command line's tests share it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fat/FatImageFixture.h"

namespace zarnix::testing {

struct UnallocatedScan {
  std::int64_t units = 0;      // unallocated units inside the data area
  std::int64_t dirtyUnits = 0;  // ... of which hold another byte than the pattern
  std::int64_t firstDirty = -1;
};

// NTFS units are clusters; FAT units are sectors, of which only those of the
// cluster area count (sectors past the last whole cluster belong to no
// cluster, so nothing may write them).
inline UnallocatedScan ScanUnallocated(const fs::path& image, std::uint8_t pattern) {
  UnallocatedScan scan;
  const std::string q = ShellQuote(image.string());
  const std::string stat = RunCommand("fsstat " + q);
  const bool ntfs = stat.find("File System Type: NTFS") != std::string::npos;
  std::smatch m;
  std::int64_t unitBytes = 512, first = 0, last = INT64_MAX;
  if (ntfs) {
    if (std::regex_search(stat, m, std::regex("Cluster Size: (\\d+)"))) unitBytes = std::stoll(m[1]);
  } else {
    if (std::regex_search(stat, m, std::regex("Sector Size: (\\d+)"))) unitBytes = std::stoll(m[1]);
    if (std::regex_search(stat, m, std::regex("Cluster Area: (\\d+) - (\\d+)"))) {
      first = std::stoll(m[1]);
      last = std::stoll(m[2]);
    }
    // The cluster area fsstat names may end inside a cluster.
    std::int64_t sectorsPerCluster = 1;
    if (std::regex_search(stat, m, std::regex("Cluster Size: (\\d+)"))) sectorsPerCluster = std::stoll(m[1]) / unitBytes;
    if (last != INT64_MAX && sectorsPerCluster > 0) last = first + ((last - first + 1) / sectorsPerCluster) * sectorsPerCluster - 1;
  }
  std::ifstream in(image, std::ios::binary);
  std::vector<char> unit(static_cast<std::size_t>(unitBytes));
  std::istringstream list(RunCommand("blkls -l " + q));
  std::string line;
  while (std::getline(list, line)) {
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    const std::int64_t addr = std::stoll(line);
    if (addr < first || addr > last) continue;
    ++scan.units;
    in.seekg(addr * unitBytes);
    in.read(unit.data(), unitBytes);
    for (char c : unit) {
      if (static_cast<std::uint8_t>(c) != pattern) {
        if (scan.firstDirty < 0) scan.firstDirty = addr;
        ++scan.dirtyUnits;
        break;
      }
    }
  }
  return scan;
}

// The md5 of every regular file by path, as fls lists them and icat reads
// them (NTFS system files, which the file system itself rewrites, left out).
// On NTFS fls also lists what stale index entries still name; only files
// whose record ils shows allocated count.
inline std::map<std::string, std::string> FileHashes(const fs::path& image) {
  const std::string q = ShellQuote(image.string());
  std::set<std::string> allocated;
  const bool ntfs = RunCommand("fsstat " + q).find("File System Type: NTFS") != std::string::npos;
  if (ntfs) {
    std::istringstream ils(RunCommand("ils -a " + q));
    std::string row;
    while (std::getline(ils, row)) {
      if (!row.empty() && std::isdigit(static_cast<unsigned char>(row[0]))) allocated.insert(row.substr(0, row.find('|')));
    }
  }
  std::map<std::string, std::string> out;
  std::istringstream lines(RunCommand("fls -r -p -F -u " + q));
  std::string line;
  const std::regex entry("^\\S+ \\*? ?([0-9]+)(-[0-9-]+)?:\\t(.*)$");
  std::smatch m;
  while (std::getline(lines, line)) {
    if (!std::regex_match(line, m, entry)) continue;
    const std::string inode = m[1].str() + m[2].str();
    const std::string name = m[3].str();
    if (name.empty() || name[0] == '$') continue;
    if (ntfs && !allocated.count(m[1].str())) continue;
    std::string hash = RunCommand("icat " + q + " " + inode + " | md5sum | cut -d' ' -f1");
    while (!hash.empty() && hash.back() == '\n') hash.pop_back();
    out[name] = hash;
  }
  return out;
}

// Paths whose content differs, or that are only on one side.
inline std::vector<std::string> ChangedFiles(const std::map<std::string, std::string>& before,
                                             const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [path, hash] : before) {
    const auto it = after.find(path);
    if (it == after.end() || it->second != hash) changed.push_back(path);
  }
  for (const auto& [path, hash] : after) {
    if (!before.count(path)) changed.push_back("+" + path);
  }
  return changed;
}

// Free clusters as the file system's own checker counts them.
inline std::int64_t FreeClusters(const fs::path& image) {
  const std::string q = ShellQuote(image.string());
  std::smatch m;
  const std::string info = RunCommand("ntfsinfo -m " + q);
  if (std::regex_search(info, m, std::regex("Free Clusters: (\\d+)"))) return std::stoll(m[1]);
  const std::string fsck = RunCommand("fsck.fat -n " + q);
  if (std::regex_search(fsck, m, std::regex("(\\d+)/(\\d+) clusters"))) return std::stoll(m[2]) - std::stoll(m[1]);
  return -1;
}

inline bool IsNtfsImage(const fs::path& image) {
  return RunCommand("fsstat " + ShellQuote(image.string())).find("File System Type: NTFS") != std::string::npos;
}

// fsck.fat -n or ntfsfix -n: exit status and what it said.
inline std::pair<int, std::string> CheckVolume(const fs::path& image) {
  int rc = -1;
  const std::string out =
      RunCommand((IsNtfsImage(image) ? "ntfsfix -n " : "fsck.fat -n ") + ShellQuote(image.string()) + " 2>&1", &rc);
  return {rc, out};
}

inline bool HasEraseFile(const fs::path& image) {
  return RunCommand("fls -u " + ShellQuote(image.string())).find("Zarnix.zap") != std::string::npos ||
         RunCommand("fls -u " + ShellQuote(image.string())).find("ZARNIX.ZAP") != std::string::npos;
}

}  // namespace zarnix::testing
