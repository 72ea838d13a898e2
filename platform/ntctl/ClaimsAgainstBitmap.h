// The one comparison of the clusters MFT records claim with $Bitmap, shared
// by the disk check (which lists every mismatch) and by the analysis and
// the repair of lost clusters (which want only the clusters in use that no
// record claims).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/ntctl/ClusterOwners.h"

namespace zarnix::platform::ntctl {

enum class ClaimMismatch {
  kOwnedTwice,      // two records claim the range
  kOwnedButFree,    // a record claims it, $Bitmap calls it free
  kUsedButUnowned,  // $Bitmap marks it in use, no record claims it (lost)
};

// Called for each mismatched range, in ascending cluster order per kind;
// records are the claimants (none for kUsedButUnowned).
using MismatchFn = std::function<void(ClaimMismatch kind, std::int64_t start, std::int64_t length,
                                      const std::vector<std::uint64_t>& records)>;

// bits: $Bitmap from cluster 0, at least (clusters + 7) / 8 bytes (fewer
// bytes count the missing clusters as free). Claims past the volume's end
// are some record's nonsense, not $Bitmap's, and have no bit to compare.
void CompareClaimsWithBitmap(std::span<const std::uint8_t> bits, std::int64_t clusters,
                             const ClusterOwners& owners, const MismatchFn& fn);

}  // namespace zarnix::platform::ntctl
