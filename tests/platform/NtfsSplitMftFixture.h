// A small NTFS volume whose MFT had to grow away from itself: a file sits
// right behind the MFT's first run, so the records of the many files made
// afterwards land in a second run elsewhere. The folder that holds those
// files grew its index block by block between their data, so it is
// fragmented too. Built at test time with mkntfs and libntfs-3g.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/platform/NtCtlImageBuilder.h"

namespace zarnix::testing {

struct SplitMftImage {
  std::map<std::string, std::vector<std::uint8_t>> Files;  // by Windows path
  std::string Blocker;                                       // the file behind the MFT's first run
  std::string Folder;                                        // the folder with the grown index
};

// The runs (lcn, length) of a file's unnamed data.
inline std::vector<std::pair<std::int64_t, std::int64_t>> RunsOf(NtfsImageBuilder& b, const std::string& path) {
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  ntfs_inode* ni = b.Lookup(path);
  if (ni == nullptr) return runs;
  if (ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0)) {
    if (ntfs_attr_map_whole_runlist(na) == 0 && na->rl != nullptr) {
      for (const runlist_element* r = na->rl; r->length > 0; ++r) runs.emplace_back(r->lcn, r->length);
    }
    ntfs_attr_close(na);
  }
  ntfs_inode_close(ni);
  return runs;
}

// The cluster right after the MFT's first run.
inline std::int64_t MftFirstRunEnd(NtfsImageBuilder& b) {
  ntfs_inode* root = b.Lookup("/");
  if (root == nullptr) return -1;
  const runlist_element* rl = root->vol->mft_na->rl;
  const std::int64_t end = rl != nullptr && rl[0].length > 0 ? rl[0].lcn + rl[0].length : -1;
  ntfs_inode_close(root);
  return end;
}

inline constexpr std::size_t kPieceBytes = 128 * 1024;

struct SplitMftOptions {
  int ClusterBytes = 512;
  int ManyFiles = 300;
  // Where the blocker goes: a root file of one of the names the analysis
  // keeps in place ("Bootsec.doc") makes a blocker that may not be moved.
  std::string BlockerFolder = "/Fill";
  std::string BlockerName = "blocker";
  // The folder the many files go into ("/" grows the root's own index).
  std::string ManyFolder = "/Many";
};

inline bool BuildSplitMftImage(const std::filesystem::path& image, SplitMftImage& out,
                               const SplitMftOptions& options = {}) {
  const int clusterBytes = options.ClusterBytes;
  const int manyFiles = options.ManyFiles;
  std::setlocale(LC_ALL, "C.UTF-8");  // libntfs-3g converts path names by locale
  out = {};
  NtfsImageBuilder b(image);
  if (!b.Format(8, clusterBytes) || !b.Mount()) return false;
  bool ok = b.Create("/", "Fill", true);
  // Fill the whole volume in pieces, so that one piece ends up right behind
  // the MFT once the allocator has to use the MFT zone.
  std::vector<std::string> pieces;
  for (int i = 0; ok && i < 4096; ++i) {
    const std::string name = "c" + std::to_string(i);
    if (!b.Create("/Fill", name, false)) break;
    pieces.push_back(name);
    if (!b.Append("/Fill/" + name, PatternBytes(kPieceBytes, 1000 + static_cast<std::uint32_t>(i)))) {
      // The volume is full: top the last piece up cluster by cluster.
      while (b.Append("/Fill/" + name, std::vector<std::uint8_t>(static_cast<std::size_t>(clusterBytes), 0x5a))) {
      }
      break;
    }
  }
  // The piece that reached the MFT has its first clusters at the end of
  // the data zone and the rest right behind the MFT. Freed, its two parts
  // are the only free space, and the first file written takes the data
  // zone part, the second (the blocker) the part behind the MFT.
  const std::int64_t mftEnd = MftFirstRunEnd(b);
  std::string spanning;
  std::int64_t before = 0, behind = 0;
  for (const std::string& name : pieces) {
    const auto runs = RunsOf(b, "/Fill/" + name);
    std::int64_t sum = 0;
    for (const auto& [lcn, len] : runs) {
      if (lcn == mftEnd) {
        spanning = name;
        before = sum;
      }
      sum += len;
    }
    if (spanning == name) {
      behind = sum - before;
      break;
    }
  }
  if (!ok || spanning.empty()) {
    std::fprintf(stderr, "split MFT fixture: no piece behind the MFT (ends at %lld)\n", static_cast<long long>(mftEnd));
    return false;
  }
  ok = b.Delete("/Fill", spanning);
  std::vector<std::uint8_t> blockerData = PatternBytes(static_cast<std::size_t>(behind * clusterBytes), 77);
  if (before > 0) {
    ok = ok && b.Create("/Fill", "zonetail", false) &&
         b.Append("/Fill/zonetail", PatternBytes(static_cast<std::size_t>(before * clusterBytes), 78));
  }
  const std::string blockerPath =
      (options.BlockerFolder == "/" ? std::string() : options.BlockerFolder) + "/" + options.BlockerName;
  ok = ok && b.Create(options.BlockerFolder, options.BlockerName, false) && b.Append(blockerPath, blockerData);
  const auto blockerRuns = RunsOf(b, blockerPath);
  if (!ok || blockerRuns.empty() || blockerRuns[0].first != mftEnd) {
    std::fprintf(stderr, "split MFT fixture: the blocker did not land behind the MFT\n");
    return false;
  }
  for (const std::string& name : pieces) {
    if (name != spanning) ok = ok && b.Delete("/Fill", name);
  }
  if (before > 0) ok = ok && b.Delete("/Fill", "zonetail");
  out.Blocker = blockerPath;
  for (char& c : out.Blocker) c = c == '/' ? '\\' : c;
  out.Files[out.Blocker] = std::move(blockerData);
  const bool inRoot = options.ManyFolder == "/";
  const std::string many = inRoot ? std::string() : options.ManyFolder;
  if (!inRoot) ok = b.Create("/", many.substr(1), true);
  out.Folder = inRoot ? "\\" : many;
  for (char& c : out.Folder) c = c == '/' ? '\\' : c;
  const std::string windowsMany = inRoot ? std::string() : out.Folder;
  for (int i = 0; ok && i < manyFiles; ++i) {
    const std::string name = "entry-with-a-long-name-" + std::to_string(i) + ".dat";
    auto data = PatternBytes(1200 + 37 * static_cast<std::size_t>(i % 50), 5000 + static_cast<std::uint32_t>(i));
    ok = b.Create(options.ManyFolder, name, false) && b.Append(many + "/" + name, data);
    out.Files[windowsMany + "\\" + name] = std::move(data);
  }
  b.Unmount();
  return ok;
}

}  // namespace zarnix::testing
