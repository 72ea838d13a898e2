// Damage done on purpose to a test NTFS volume, through libntfs-3g, the way
// a faulty driver or a bad sector could leave it: runs pointed at another
// file's clusters or past the volume, and $Bitmap bits cleared under a live
// file. The records stay well-formed; only what they claim is wrong.
#pragma once

#include <clocale>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ntctl/LibNtfs.h"

namespace zarnix::testing {

namespace damage {

// One mounted volume and one open unnamed data stream.
struct OpenStream {
  ntfs_volume* vol = nullptr;
  ntfs_inode* ni = nullptr;
  ntfs_attr* na = nullptr;

  OpenStream(const std::filesystem::path& image, const std::string& path, bool writable) {
    std::setlocale(LC_ALL, "C.UTF-8");
    vol = ntfs_mount(image.c_str(), writable ? NTFS_MNT_NONE : NTFS_MNT_RDONLY);
    if (vol == nullptr) return;
    if (path.empty()) return;
    ni = ntfs_pathname_to_inode(vol, nullptr, path.c_str());
    if (ni != nullptr) na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    if (na != nullptr && (!NAttrNonResident(na) || ntfs_attr_map_whole_runlist(na) != 0)) {
      ntfs_attr_close(na);
      na = nullptr;
    }
  }
  ~OpenStream() {
    if (na != nullptr) ntfs_attr_close(na);
    if (ni != nullptr) ntfs_inode_close(ni);
    if (vol != nullptr) ntfs_umount(vol, FALSE);
  }
  OpenStream(const OpenStream&) = delete;
  OpenStream& operator=(const OpenStream&) = delete;

  // Index of the last run that has clusters, or -1.
  int LastRealRun() const {
    int last = -1;
    for (int i = 0; na->rl[i].length != 0; ++i) {
      if (na->rl[i].lcn >= 0) last = i;
    }
    return last;
  }
};

}  // namespace damage

// The first cluster of a file's unnamed data ("/dir/name"), or -1.
inline std::int64_t FirstClusterOf(const std::filesystem::path& image, const std::string& path) {
  damage::OpenStream s(image, path, false);
  if (s.na == nullptr) return -1;
  for (int i = 0; s.na->rl[i].length != 0; ++i) {
    if (s.na->rl[i].lcn >= 0) return s.na->rl[i].lcn;
  }
  return -1;
}

// How many runs the file's unnamed data has on the volume (holes not counted).
inline int RunCountOf(const std::filesystem::path& image, const std::string& path) {
  damage::OpenStream s(image, path, false);
  if (s.na == nullptr) return 0;
  int count = 0;
  for (int i = 0; s.na->rl[i].length != 0; ++i) count += s.na->rl[i].lcn >= 0 ? 1 : 0;
  return count;
}

// Points the last run of the file at lcn, keeping its length unless
// length > 0 gives a new one.
inline bool RepointLastRun(const std::filesystem::path& image, const std::string& path, std::int64_t lcn,
                           std::int64_t length = 0) {
  damage::OpenStream s(image, path, true);
  if (s.na == nullptr) return false;
  const int last = s.LastRealRun();
  if (last < 0) return false;
  runlist_element* rl = s.na->rl;
  rl[last].lcn = lcn;
  if (length > 0) {
    rl[last].length = length;
    // The terminator follows the run it ends.
    for (int i = last + 1;; ++i) {
      rl[i].vcn = rl[i - 1].vcn + rl[i - 1].length;
      if (rl[i].length == 0) break;
    }
  }
  if (ntfs_attr_update_mapping_pairs(s.na, 0) != 0) return false;
  return ntfs_inode_sync(s.ni) == 0;
}

// Clears count bits of $Bitmap from the file's first cluster on.
inline bool ClearBitmapUnder(const std::filesystem::path& image, const std::string& path, std::int64_t count) {
  damage::OpenStream s(image, path, true);
  if (s.na == nullptr) return false;
  const std::int64_t first = s.na->rl[0].lcn;
  if (first < 0) return false;
  if (ntfs_bitmap_clear_run(s.vol->lcnbmp_na, first, count) != 0) return false;
  s.vol->free_clusters += count;
  return true;
}

// Marks count free clusters in use in $Bitmap, the last free run of the
// volume that holds them, without giving them to any record: what a move
// killed between its claim and its switch leaves. The first cluster
// marked, or -1.
inline std::int64_t MarkFreeClustersInUse(const std::filesystem::path& image, std::int64_t count) {
  damage::OpenStream s(image, "", true);
  if (s.vol == nullptr || count <= 0) return -1;
  const std::int64_t clusters = s.vol->nr_clusters;
  std::vector<std::uint8_t> bits(static_cast<std::size_t>((clusters + 7) / 8));
  if (ntfs_attr_pread(s.vol->lcnbmp_na, 0, static_cast<s64>(bits.size()), bits.data()) !=
      static_cast<s64>(bits.size())) {
    return -1;
  }
  auto used = [&](std::int64_t c) { return ((bits[static_cast<std::size_t>(c >> 3)] >> (c & 7)) & 1) != 0; };
  std::int64_t run = 0;
  for (std::int64_t c = clusters - 1; c >= 0; --c) {
    run = used(c) ? 0 : run + 1;
    if (run < count) continue;
    if (ntfs_bitmap_set_run(s.vol->lcnbmp_na, c, count) != 0) return -1;
    s.vol->free_clusters -= count;
    return c;
  }
  return -1;
}

// The volume's cluster count.
inline std::int64_t ClusterCountOf(const std::filesystem::path& image) {
  damage::OpenStream s(image, "", false);
  return s.vol != nullptr ? s.vol->nr_clusters : -1;
}

}  // namespace zarnix::testing
