#include "ntfs/SiblingLibrary.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace zarnix::ntfs {

namespace ntctl = platform::ntctl;

std::uint32_t GetPairs(ntctl::NtVolumeControl& volume, ntctl::NtFile& file, std::size_t maxExtents,
                       ntctl::RetrievalPointers& out, std::uint32_t& extentCount) {
  const ntctl::NtStatus st = volume.GetRetrievalPointers(file, 0, maxExtents, out);
  extentCount = static_cast<std::uint32_t>(out.Extents.size());
  // A buffer that holds only part of the extents is a failure here: a file
  // must never be handled on a partial view of its clusters.
  return st;
}

std::int64_t NTFS_Fragments(const ntctl::RetrievalPointers& pointers, std::vector<std::int32_t>& lengths,
                            std::vector<std::int32_t>& starts, std::vector<std::int64_t>& vcns,
                            std::uint32_t& count, std::int64_t& vcnCount) {
  lengths.clear();
  starts.clear();
  vcns.clear();
  std::int64_t total = 0;
  std::int64_t vcn = pointers.StartingVcn;
  for (const ntctl::Extent& e : pointers.Extents) {
    const std::int64_t length = e.NextVcn - vcn;
    if (length <= 0) break;  // extents must ascend
    if (e.Lcn >= 0) {
      if (lengths.size() >= count) break;
      if (length > std::numeric_limits<std::int32_t>::max() ||
          e.Lcn > std::numeric_limits<std::int32_t>::max()) {
        break;
      }
      lengths.push_back(static_cast<std::int32_t>(length));
      starts.push_back(static_cast<std::int32_t>(e.Lcn));
      vcns.push_back(e.NextVcn);
      total += length;
    }
    vcn = e.NextVcn;
  }
  count = static_cast<std::uint32_t>(lengths.size());
  vcnCount = vcn - pointers.StartingVcn;
  return total;
}

std::int64_t ReadBitmap(ntctl::NtVolumeControl& volume, std::int64_t firstCluster,
                        std::span<std::uint8_t> dest, bool& ok) {
  ntctl::VolumeBitmapResult r;
  const ntctl::NtStatus st = volume.GetVolumeBitmap(firstCluster, dest, r);
  ok = (st == ntctl::kOk || st == ntctl::kErrMoreData) && r.BytesCopied == dest.size();
  return (volume.TotalClusters() + 7) / 8;
}

void FlushCache(ntctl::NtVolumeControl& volume) { volume.Flush(); }

void SetupFreeSegs(std::span<const std::uint8_t> bitmap, std::int64_t clusterCount,
                   const std::function<void(std::int64_t, std::int64_t)>& addRun) {
  const std::int64_t bits = std::min<std::int64_t>(clusterCount, static_cast<std::int64_t>(bitmap.size()) * 8);
  // The bitmap is read up to 64 bits at a time (bit k of the word is
  // cluster c + k), so whole words of used or free clusters pass in one
  // step: the engine builds its free list again after every piece of a
  // file it places. `valid` says how many of the word's bits stand for
  // clusters; the rest read as 0 and are not looked at.
  const auto word = [&](std::int64_t c, std::int64_t& valid) {
    std::uint64_t w = 0;
    const std::size_t at = static_cast<std::size_t>(c >> 3);
    const std::size_t n = std::min<std::size_t>(8, bitmap.size() - at);
    for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t{bitmap[at + i]} << (8 * i);
    w >>= (c & 7);
    valid = std::min<std::int64_t>(64 - (c & 7), bits - c);
    return valid < 64 ? w & ((std::uint64_t{1} << valid) - 1) : w;
  };
  std::int64_t c = 0;
  while (c < bits) {
    // Used clusters: on to the first free one.
    std::int64_t valid = 0;
    const std::uint64_t w = word(c, valid);
    const std::int64_t used = std::countr_one(w);
    if (used >= valid) {
      c += valid;
      continue;
    }
    c += used;
    const std::int64_t start = c;
    // Free clusters: on to the first used one or the end.
    while (c < bits) {
      const std::int64_t free = std::countr_zero(word(c, valid));
      if (free >= valid) {
        c += valid;
        continue;
      }
      c += free;
      break;
    }
    addRun(start, c - start);
  }
}

int CompareMemory(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return 1;
  return a.empty() ? 0 : (std::memcmp(a.data(), b.data(), a.size()) == 0 ? 0 : 1);
}

}  // namespace zarnix::ntfs
