// The bad-sector scan of a volume the host checker cannot scan itself:
// every cluster is read through the volume's block device, in large reads
// while they succeed and one cluster at a time within a read that fails,
// so that exactly the unreadable clusters are listed.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/BlockDevice.h"

namespace zarnix::platform::check {

struct ClusterScanResult {
  std::vector<std::int64_t> unreadable;  // cluster numbers, ascending
  std::int64_t scanned = 0;              // clusters read (or tried)
  bool stopped = false;                  // keepGoing answered false
};

// Clusters 0 .. clusterCount-1 of clusterBytes each, from the volume's
// first byte. keepGoing(percent) is asked after every read; false stops.
// At most kMaxListedBadClusters are listed.
ClusterScanResult ScanClusters(BlockDevice& volume, std::uint64_t clusterBytes, std::int64_t clusterCount,
                               const std::function<bool(int percent)>& keepGoing = {});

inline constexpr std::size_t kMaxListedBadClusters = 4096;

}  // namespace zarnix::platform::check
