#include "platform/ntctl/MftZone.h"

#include <algorithm>

namespace zarnix::platform::ntctl {

// The file system reserves the zone where the MFT will grow next: right
// behind the clusters that hold its last records. A fresh volume's MFT is
// one run and its zone follows that run; once the MFT has had to grow
// elsewhere (the space behind it was taken while the volume was full), the
// zone follows the newest piece and the MFT's first run is left behind,
// outside the zone. That is the state the MFT tuneup exists to mend, so the
// report must be able to show it: reporting the zone from the MFT's first
// cluster (as libntfs-3g keeps it for its own allocator) would hide it.
// Its length is the share of the volume the file system keeps for the MFT
// (an eighth by default), never reaching past the last cluster.
MftZoneRange ReportedMftZone(std::span<const MftExtent> extents, std::int64_t zoneClusters,
                             std::int64_t totalClusters) {
  const std::int64_t total = std::max<std::int64_t>(totalClusters, 0);
  std::int64_t growingEnd = -1;
  for (const MftExtent& e : extents) {
    if (e.Lcn < 0 || e.Length <= 0) continue;
    // Saturate rather than overflow on a damaged run list.
    growingEnd = e.Lcn > total - e.Length ? total : e.Lcn + e.Length;
  }
  if (growingEnd < 0) return {total, total};
  const std::int64_t start = std::min(growingEnd, total);
  const std::int64_t length = std::clamp<std::int64_t>(zoneClusters, 0, total - start);
  return {start, start + length};
}

}  // namespace zarnix::platform::ntctl
