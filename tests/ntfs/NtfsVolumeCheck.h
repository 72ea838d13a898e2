// The volume's $Bitmap against the clusters the independent tools say each
// file owns (ntfscat, istat, fls, ntfsinfo).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ntfs/NtfsTestSupport.h"

namespace zarnix::ntfs::testing {

// Every cluster some attribute of inode uses, per istat (sparse runs and
// the $Bad stream of $BadClus left out: they own nothing).
inline std::vector<std::int64_t> IstatAllClusters(const std::string& image, std::int64_t inode) {
  std::istringstream in(RunCommand("istat " + Quote(image) + " " + std::to_string(inode) + " 2>/dev/null"));
  std::string line;
  std::vector<std::int64_t> out;
  bool collecting = false;
  while (std::getline(in, line)) {
    if (line.rfind("Type: ", 0) == 0) {
      collecting = line.find("Non-Resident") != std::string::npos && line.find("Name: $Bad") == std::string::npos;
      continue;
    }
    if (!collecting) continue;
    std::istringstream ls(line);
    std::int64_t c = 0;
    while (ls >> c) {
      if (c != 0 || inode == 7) out.push_back(c);
    }
  }
  return out;
}

struct VolumeCheck {
  std::int64_t overlaps = 0;
  std::int64_t bitmapOnly = 0;  // set in $Bitmap, owned by nobody
  std::vector<std::int64_t> bitmapOnlyClusters;
  std::int64_t ownedButFree = 0;
  std::int64_t freeRuns = 0;    // runs of clear bits in $Bitmap
  std::int64_t lastUsed = 0;
  std::int64_t smallGapClusters = 0;  // free clusters in runs shorter than 16
  std::int64_t runsOf16OrMore = 0;
  std::int64_t largestFree = 0;
  std::string freeText;         // "start+length " per free run, for failure messages
};

inline VolumeCheck CheckBitmapAgainstRuns(const std::filesystem::path& image, const std::filesystem::path& dir) {
  VolumeCheck v;
  const std::filesystem::path bm = dir / "bitmap.bin";
  RunCommand("ntfscat " + Quote(image.string()) + " '$Bitmap' > " + Quote(bm.string()));
  std::ifstream in(bm, std::ios::binary);
  std::vector<std::uint8_t> bitmap{std::istreambuf_iterator<char>(in), {}};
  const std::string info = RunCommand("ntfsinfo -m " + Quote(image.string()) + " 2>/dev/null");
  const std::size_t at = info.find("Volume Size in Clusters:");
  EXPECT_NE(at, std::string::npos);
  const std::int64_t clusters = std::stoll(info.substr(at + 24));
  std::vector<std::uint8_t> owners(static_cast<std::size_t>(clusters), 0);
  std::set<std::int64_t> inodes;
  for (std::int64_t i = 0; i < 12; ++i) inodes.insert(i);
  for (const auto& [inode, path] : FlsPaths(image.string())) inodes.insert(inode);
  for (std::int64_t inode : inodes) {
    std::vector<std::int64_t> cl = IstatAllClusters(image.string(), inode);
    std::sort(cl.begin(), cl.end());
    cl.erase(std::unique(cl.begin(), cl.end()), cl.end());  // one inode may list a run twice (two names)
    for (std::int64_t c : cl) {
      if (c < 0 || c >= clusters) continue;
      if (owners[static_cast<std::size_t>(c)]++ != 0) ++v.overlaps;
    }
  }
  bool prevFree = false;
  for (std::int64_t c = 0; c < clusters; ++c) {
    const bool used = (bitmap[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1;
    const bool owned = owners[static_cast<std::size_t>(c)] != 0;
    if (used && !owned) {
      ++v.bitmapOnly;
      v.bitmapOnlyClusters.push_back(c);
    }
    if (!used && owned) ++v.ownedButFree;
    if (!used && !prevFree) {
      ++v.freeRuns;
      std::int64_t e = c;
      while (e < clusters && !((bitmap[static_cast<std::size_t>(e / 8)] >> (e % 8)) & 1)) ++e;
      if (e - c < 16) v.smallGapClusters += e - c;
      if (e - c >= 16) ++v.runsOf16OrMore;
      v.largestFree = std::max(v.largestFree, e - c);
      v.freeText += std::to_string(c) + "+" + std::to_string(e - c) + " ";
    }
    if (used) v.lastUsed = c;
    prevFree = !used;
  }
  return v;
}

}  // namespace zarnix::ntfs::testing
