#include "platform/check/ClusterScan.h"

#include <algorithm>

namespace zarnix::platform::check {

ClusterScanResult ScanClusters(BlockDevice& volume, std::uint64_t clusterBytes, std::int64_t clusterCount,
                               const std::function<bool(int percent)>& keepGoing) {
  ClusterScanResult result;
  if (clusterBytes == 0 || clusterCount <= 0) return result;
  // Never past the device, whatever the boot sector claims.
  const auto fit = static_cast<std::int64_t>(volume.SizeBytes() / clusterBytes);
  clusterCount = std::min(clusterCount, fit);
  constexpr std::uint64_t kReadBytes = 1 << 20;
  const auto perRead = static_cast<std::int64_t>(std::max<std::uint64_t>(1, kReadBytes / clusterBytes));
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(perRead * static_cast<std::int64_t>(clusterBytes)));
  for (std::int64_t first = 0; first < clusterCount; first += perRead) {
    const std::int64_t n = std::min(perRead, clusterCount - first);
    const std::uint64_t offset = static_cast<std::uint64_t>(first) * clusterBytes;
    const std::size_t bytes = static_cast<std::size_t>(static_cast<std::uint64_t>(n) * clusterBytes);
    if (volume.ReadAt(offset, {buffer.data(), bytes}) != 0) {
      for (std::int64_t c = first; c < first + n; ++c) {
        const std::uint64_t at = static_cast<std::uint64_t>(c) * clusterBytes;
        if (volume.ReadAt(at, {buffer.data(), static_cast<std::size_t>(clusterBytes)}) == 0) continue;
        if (result.unreadable.size() < kMaxListedBadClusters) result.unreadable.push_back(c);
      }
    }
    result.scanned = first + n;
    const int percent = static_cast<int>(result.scanned * 100 / clusterCount);
    if (keepGoing && !keepGoing(percent)) {
      result.stopped = true;
      break;
    }
  }
  return result;
}

}  // namespace zarnix::platform::check
