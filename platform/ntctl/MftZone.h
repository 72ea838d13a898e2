// Where the volume data places the MFT zone: the stretch of free space the
// file system keeps for the MFT to grow into.
#pragma once

#include <cstdint>
#include <span>

namespace zarnix::platform::ntctl {

// One extent of the MFT's data, in VCN order.
struct MftExtent {
  std::int64_t Lcn = 0;  // < 0: not allocated (skipped)
  std::int64_t Length = 0;
};

// The zone as a half-open range [Start, End) of clusters.
struct MftZoneRange {
  std::int64_t Start = 0;
  std::int64_t End = 0;
  bool operator==(const MftZoneRange&) const = default;
};

// The zone reported for an MFT made of `extents`: it follows the MFT's
// growing end (the extent holding its highest allocated VCN), `zoneClusters`
// long and cut off at the volume's end. An MFT with no allocated extent, or
// one that ends at the volume's end, has an empty zone there.
MftZoneRange ReportedMftZone(std::span<const MftExtent> extents, std::int64_t zoneClusters,
                             std::int64_t totalClusters);

}  // namespace zarnix::platform::ntctl
