// Rewrites a file's run list so that a range of virtual clusters lies at a
// new place: the step of a move that switches the owner of the clusters.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zarnix::platform::ntctl {

struct VcnRun {
  std::int64_t Vcn = 0;
  std::int64_t Lcn = 0;  // < 0: not allocated (sparse)
  std::int64_t Length = 0;
  bool operator==(const VcnRun&) const = default;
};

// The allocated source pieces of [vcn, vcn + count), in VCN order; nullopt
// when the range reaches outside the list, or when any cluster of it is
// unallocated unless sparseAllowed (a sparse stream's holes are skipped).
std::optional<std::vector<VcnRun>> SourcePieces(const std::vector<VcnRun>& runs, std::int64_t vcn,
                                                std::int64_t count, bool sparseAllowed = false);

// The run list with the allocated clusters of [vcn, vcn + count) placed one
// after another from lcn (holes stay holes), neighbours that become
// physically contiguous merged. The input must be in VCN order without
// gaps (SourcePieces succeeded for the range).
std::vector<VcnRun> SpliceRuns(const std::vector<VcnRun>& runs, std::int64_t vcn,
                               std::int64_t count, std::int64_t lcn);

}  // namespace zarnix::platform::ntctl
