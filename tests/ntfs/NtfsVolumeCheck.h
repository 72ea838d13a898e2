// The volume's $Bitmap against the clusters the independent tools say each
// file owns (ntfscat, istat, fls, ntfsinfo).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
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
  std::istringstream in(RunTool("istat " + Quote(image) + " " + std::to_string(inode) + " 2>/dev/null"));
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
  RunTool("ntfscat " + Quote(image.string()) + " '$Bitmap' > " + Quote(bm.string()));
  std::ifstream in(bm, std::ios::binary);
  std::vector<std::uint8_t> bitmap{std::istreambuf_iterator<char>(in), {}};
  const std::string info = RunTool("ntfsinfo -m " + Quote(image.string()) + " 2>/dev/null");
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

// The MFT zone as the emulated volume reports it: from the cluster after
// the one holding the MFT's last VCN, as long as libntfs-3g's own zone.
struct ClusterSpan {
  std::int64_t start = 0, end = 0;  // [start, end)
};
inline ClusterSpan ReportedMftZone(const std::string& image) {
  const std::string info = RunTool("ntfsinfo -m " + Quote(image) + " 2>/dev/null");
  auto number = [&](const std::string& label) -> std::int64_t {
    const std::size_t at = info.find(label);
    EXPECT_NE(at, std::string::npos) << label;
    return at == std::string::npos ? 0 : std::stoll(info.substr(at + label.size()));
  };
  const std::int64_t length = number("MFT Zone End:") - number("LCN of Data Attribute for FILE_MFT:");
  const std::vector<std::int64_t> mft = IstatDataClusters(image, 0);
  const std::int64_t start = mft.empty() ? 0 : mft.back() + 1;
  return {start, start + std::max<std::int64_t>(length, 0)};
}

// The used stretches between two free runs outside the MFT zone that hold
// nothing which stays where it is: no metafile data (records below 24 and
// the files under $Extend, the root folder's index excepted, which moves)
// and no cluster of the zone. Free runs of `keptGapsUpTo` clusters or less
// count as part of a stretch: loose packing (NTFS under XP unless the
// drive is packed tight) leaves runs of up to 2 clusters on purpose. Each
// stretch found is a place where a defragment that packs the volume left
// free space split for no reason; given as "start+length" of the stretch
// with the inodes in it.
inline std::vector<std::string> SplitsHeldOnlyByMovableFiles(const std::filesystem::path& image,
                                                             const std::filesystem::path& dir,
                                                             std::int64_t keptGapsUpTo) {
  const std::string img = image.string();
  const std::filesystem::path bm = dir / "bitmap-splits.bin";
  RunTool("ntfscat " + Quote(img) + " '$Bitmap' > " + Quote(bm.string()));
  std::ifstream in(bm, std::ios::binary);
  const std::vector<std::uint8_t> bitmap{std::istreambuf_iterator<char>(in), {}};
  std::filesystem::remove(bm);
  const std::int64_t clusters = static_cast<std::int64_t>(bitmap.size()) * 8;
  auto used = [&](std::int64_t c) { return ((bitmap[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1) != 0; };

  std::vector<std::int64_t> owner(static_cast<std::size_t>(clusters), -1);
  std::vector<bool> stays(static_cast<std::size_t>(clusters), false);
  const ClusterSpan zone = ReportedMftZone(img);
  for (std::int64_t c = std::max<std::int64_t>(zone.start, 0); c < std::min(zone.end, clusters); ++c) {
    stays[static_cast<std::size_t>(c)] = true;
  }
  std::map<std::int64_t, std::string> inodes;
  for (std::int64_t i = 0; i < 24; ++i) inodes.emplace(i, "");
  for (const auto& [inode, path] : FlsPaths(img)) inodes[inode] = path;
  for (const auto& [inode, path] : inodes) {
    std::vector<std::int64_t> all = IstatAllClusters(img, inode);
    std::set<std::int64_t> movable;
    if (inode == 5) {  // of the root folder only its index moves
      const std::vector<std::int64_t> index = IstatDataClusters(img, 5);
      movable.insert(index.begin(), index.end());
    }
    const bool metafile = inode < 24 || path.rfind("$Extend/", 0) == 0;
    for (std::int64_t c : all) {
      if (c < 0 || c >= clusters) continue;
      owner[static_cast<std::size_t>(c)] = inode;
      if (metafile && movable.count(c) == 0) stays[static_cast<std::size_t>(c)] = true;
    }
  }

  std::vector<std::string> out;
  // Clear bits outside the zone, in runs longer than the kept gaps.
  std::vector<bool> isFree(static_cast<std::size_t>(clusters), false);
  for (std::int64_t c = 0; c < clusters;) {
    std::int64_t e = c;
    while (e < clusters && !used(e) && !stays[static_cast<std::size_t>(e)]) ++e;
    if (e == c) {
      ++c;
      continue;
    }
    if (e - c > keptGapsUpTo) std::fill(isFree.begin() + c, isFree.begin() + e, true);
    c = e;
  }
  auto freeOutsideZone = [&](std::int64_t c) { return isFree[static_cast<std::size_t>(c)]; };
  std::int64_t c = 0;
  while (c < clusters && !freeOutsideZone(c)) ++c;  // the first free run
  while (c < clusters) {
    while (c < clusters && freeOutsideZone(c)) ++c;
    const std::int64_t from = c;
    bool barrier = false;
    std::set<std::int64_t> held;
    while (c < clusters && !freeOutsideZone(c)) {
      barrier = barrier || stays[static_cast<std::size_t>(c)];
      held.insert(owner[static_cast<std::size_t>(c)]);
      ++c;
    }
    if (c >= clusters || barrier) continue;  // the volume's end, or something that stays
    std::string text = std::to_string(from) + "+" + std::to_string(c - from) + " (inodes";
    for (std::int64_t i : held) text += " " + std::to_string(i);
    out.push_back(text + ")");
  }
  return out;
}

}  // namespace zarnix::ntfs::testing
