#include "ntfs/SiblingLibrary.h"

#include <algorithm>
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
  std::int64_t c = 0;
  while (c < bits) {
    // Whole used bytes are skipped a byte at a time.
    if ((c & 7) == 0 && c + 8 <= bits && bitmap[static_cast<std::size_t>(c >> 3)] == 0xFF) {
      c += 8;
      continue;
    }
    if ((bitmap[static_cast<std::size_t>(c >> 3)] >> (c & 7)) & 1) {
      ++c;
      continue;
    }
    const std::int64_t start = c;
    while (c < bits) {
      if ((c & 7) == 0 && c + 8 <= bits && bitmap[static_cast<std::size_t>(c >> 3)] == 0) {
        c += 8;
        continue;
      }
      if ((bitmap[static_cast<std::size_t>(c >> 3)] >> (c & 7)) & 1) break;
      ++c;
    }
    addRun(start, c - start);
  }
}

int CompareMemory(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return 1;
  return a.empty() ? 0 : (std::memcmp(a.data(), b.data(), a.size()) == 0 ? 0 : 1);
}

}  // namespace zarnix::ntfs
