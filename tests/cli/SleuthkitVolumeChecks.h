// Judging a volume image with the independent tools only: sleuthkit for
// the entries, their contents (icat), their allocation (istat) and the FAT
// (fsstat); fsck.fat and ntfsfix for consistency; $Bitmap against the runs
// of every record on NTFS. Shared by the command-line tests that work
// whole volumes.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fat/FatImageFixture.h"

namespace zarnix::testing {

struct DiskVolume {
  fs::path disk;
  std::int64_t offset = 0;  // partition start in sectors
  std::string Sk(const std::string& tool, const std::string& args) const {
    return RunCommand(tool + " -o " + std::to_string(offset) + " " + ShellQuote(disk.string()) + " " + args +
                      " 2>/dev/null");
  }
};

struct Entry {
  std::string address;  // sleuthkit's: "22" on FAT, "73-128-2" on NTFS
  std::int64_t inode = 0;
  bool folder = false;
};

// Allocated entries by path, from fls (deleted ones and the file systems'
// own "$" entries are left out). FAT addresses follow the entry's place,
// so they change when a folder moves: look them up again after a pass.
inline std::map<std::string, Entry> AllocatedEntries(const DiskVolume& s, bool withMetafiles = false) {
  std::map<std::string, Entry> out;
  // On NTFS a folder index can still hold names of deleted records, which
  // fls lists as allocated: the MFT's own bitmap (record 0's $BITMAP) says
  // which records are in use. Empty on FAT.
  const std::string mftBitmap = s.Sk("icat", "0-176");
  auto recordInUse = [&](std::int64_t record) {
    if (mftBitmap.empty()) return true;
    const auto byte = static_cast<std::size_t>(record / 8);
    return byte < mftBitmap.size() && ((static_cast<unsigned char>(mftBitmap[byte]) >> (record % 8)) & 1) != 0;
  };
  std::istringstream in(s.Sk("fls -r -p", ""));
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos || line.find(" * ") != std::string::npos) continue;
    std::istringstream head(line.substr(0, tab));
    std::string type, address;
    head >> type >> address;
    if (!address.empty() && address.back() == ':') address.pop_back();
    const std::string path = line.substr(tab + 1);
    if (path.empty() || (path[0] == '$' && !withMetafiles)) continue;
    Entry e;
    e.address = address;
    e.inode = std::stoll(address);
    e.folder = type.rfind("d/", 0) == 0;
    if (!recordInUse(e.inode)) continue;
    out[path] = e;
  }
  return out;
}

inline std::map<std::string, std::string> Hashes(const DiskVolume& s, const std::map<std::string, Entry>& entries) {
  std::map<std::string, std::string> out;
  for (const auto& [path, e] : entries) {
    if (!e.folder) out[path] = s.Sk("icat", e.address + " | sha256sum");
  }
  return out;
}

// The allocation units istat lists for an inode, in file order: sectors on
// FAT; clusters of every non-resident attribute on NTFS (sparse zeros left
// out). One list per attribute.
inline std::vector<std::vector<std::int64_t>> AllocationLists(const DiskVolume& s, std::int64_t inode, bool ntfs) {
  std::vector<std::vector<std::int64_t>> lists;
  std::istringstream in(s.Sk("istat", std::to_string(inode)));
  std::string line;
  bool collecting = false;
  while (std::getline(in, line)) {
    if (!ntfs && line.rfind("Sectors:", 0) == 0) {
      collecting = true;
      lists.emplace_back();
      continue;
    }
    if (ntfs && line.rfind("Type: ", 0) == 0) {
      collecting = line.find("Non-Resident") != std::string::npos;
      if (collecting) lists.emplace_back();
      continue;
    }
    if (!collecting) continue;
    std::istringstream ls(line);
    std::int64_t n = 0;
    while (ls >> n) {
      if (n != 0) lists.back().push_back(n);
    }
  }
  return lists;
}

inline bool Contiguous(const std::vector<std::int64_t>& units) {
  for (std::size_t i = 1; i < units.size(); ++i) {
    if (units[i] != units[i - 1] + 1) return false;
  }
  return true;
}

// Paths of allocated files and folders whose allocation is not one run.
inline std::vector<std::string> FragmentedEntries(const DiskVolume& s, const std::map<std::string, Entry>& entries, bool ntfs) {
  std::vector<std::string> out;
  std::set<std::int64_t> seen;
  for (const auto& [path, e] : entries) {
    if (!seen.insert(e.inode).second) continue;
    for (const auto& units : AllocationLists(s, e.inode, ntfs)) {
      if (!Contiguous(units)) {
        out.push_back(path);
        break;
      }
    }
  }
  return out;
}

// FAT: allocated sector ranges from fsstat's FAT contents, merged.
inline std::vector<std::pair<std::int64_t, std::int64_t>> FatAllocatedRanges(const DiskVolume& s) {
  std::istringstream in(s.Sk("fsstat", ""));
  std::string line;
  bool contents = false;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  while (std::getline(in, line)) {
    if (line.find("FAT CONTENTS") != std::string::npos) {
      contents = true;
      continue;
    }
    long long a = 0, b = 0;
    if (contents && std::sscanf(line.c_str(), "%lld-%lld", &a, &b) == 2) ranges.emplace_back(a, b);
  }
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<std::int64_t, std::int64_t>> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second + 1) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

// NTFS: clusters $Bitmap marks used that no attribute of any record owns,
// clusters owned but marked free, and clusters owned twice, per istat of
// every record fls knows plus the metafiles.
struct BitmapCheck {
  std::int64_t unowned = 0, ownedButFree = 0, shared = 0;
  bool operator==(const BitmapCheck&) const = default;
};

inline BitmapCheck CheckNtfsBitmap(const DiskVolume& s, const fs::path& partition) {
  BitmapCheck v;
  const std::string bits = RunCommand("ntfscat " + ShellQuote(partition.string()) + " '$Bitmap'");
  const std::string info = s.Sk("fsstat", "");
  const auto at = info.find("Total Cluster Range: 0 - ");
  if (at == std::string::npos) return {-1, -1, -1};
  const std::int64_t clusters = std::stoll(info.substr(at + 25)) + 1;
  std::vector<int> owners(static_cast<std::size_t>(clusters), 0);
  std::set<std::int64_t> inodes;
  for (std::int64_t i = 0; i < 16; ++i) inodes.insert(i);
  for (const auto& [path, e] : AllocatedEntries(s, true)) inodes.insert(e.inode);
  std::string line;
  for (const std::int64_t inode : inodes) {
    std::set<std::int64_t> mine;  // one record may list a run under two names
    std::istringstream rec(s.Sk("istat", std::to_string(inode)));
    bool collecting = false;
    while (std::getline(rec, line)) {
      if (line.rfind("Type: ", 0) == 0) {
        // $BadClus:$Bad is as long as the volume and owns nothing.
        collecting = line.find("Non-Resident") != std::string::npos && line.find("Name: $Bad") == std::string::npos;
        continue;
      }
      std::istringstream ls(line);
      std::int64_t c = 0;
      while (collecting && ls >> c) {
        if ((c != 0 || inode == 7) && c < clusters) mine.insert(c);
      }
    }
    for (const std::int64_t c : mine) {
      if (owners[static_cast<std::size_t>(c)]++ != 0) ++v.shared;
    }
  }
  for (std::int64_t c = 0; c < clusters; ++c) {
    const auto byte = static_cast<std::size_t>(c / 8);
    const bool used = byte < bits.size() && ((static_cast<unsigned char>(bits[byte]) >> (c % 8)) & 1) != 0;
    const bool owned = owners[static_cast<std::size_t>(c)] != 0;
    if (used && !owned) ++v.unowned;
    if (!used && owned) ++v.ownedButFree;
  }
  return v;
}

inline int CheckVolume(const DiskVolume& s, const fs::path& scratch, bool ntfs, std::string& report) {
  const fs::path part = scratch / "partition.img";
  RunCommand("dd if=" + ShellQuote(s.disk.string()) + " of=" + ShellQuote(part.string()) +
             " bs=512 skip=" + std::to_string(s.offset) + " status=none");
  int status = -1;
  report = RunCommand((ntfs ? "ntfsfix -n " : "fsck.fat -n ") + ShellQuote(part.string()) + " 2>&1", &status);
  if (ntfs && status == 0) {
    const BitmapCheck bitmap = CheckNtfsBitmap(s, part);
    if (bitmap != BitmapCheck{}) {
      report += "$Bitmap against the runs: " + std::to_string(bitmap.unowned) + " used but unowned, " +
                std::to_string(bitmap.ownedButFree) + " owned but free, " + std::to_string(bitmap.shared) +
                " shared\n";
      status = 1;
    }
  }
  return status;
}

}  // namespace zarnix::testing
