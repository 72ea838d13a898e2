/*
 * Reports where the clusters claimed in a ClusterOwners disagree with a cluster bitmap. Each
 * claimed segment, clipped to the volume, is checked for a second claimant and for free bits
 * inside it. The used bits in the gaps between segments and after the last one are reported as
 * lost.
 */
#include "platform/ntctl/ClaimsAgainstBitmap.h"

#include <algorithm>

namespace zarnix::platform::ntctl {
namespace {

class Bitmap {
 public:
  Bitmap(std::span<const std::uint8_t> bits, std::int64_t clusters)
      : bits_(bits), clusters_(std::clamp<std::int64_t>(clusters, 0, static_cast<std::int64_t>(bits.size()) * 8)) {}
  bool Used(std::int64_t c) const { return ((bits_[static_cast<std::size_t>(c >> 3)] >> (c & 7)) & 1) != 0; }
  // Calls fn(start, length) for each run of clusters in [from, to) whose
  // bit equals `used`.
  template <typename Fn>
  void Runs(std::int64_t from, std::int64_t to, bool used, Fn&& fn) const {
    from = std::max<std::int64_t>(from, 0);
    to = std::min(to, clusters_);
    std::int64_t c = from;
    while (c < to) {
      if (Used(c) != used) {
        ++c;
        continue;
      }
      const std::int64_t start = c;
      while (c < to && Used(c) == used) ++c;
      fn(start, c - start);
    }
  }

 private:
  std::span<const std::uint8_t> bits_;
  std::int64_t clusters_;
};

}  // namespace

void CompareClaimsWithBitmap(std::span<const std::uint8_t> bits, std::int64_t clusters,
                             const ClusterOwners& owners, const MismatchFn& fn) {
  const Bitmap bitmap(bits, clusters);
  const std::vector<std::uint64_t> nobody;
  auto unowned = [&](std::int64_t a, std::int64_t n) { fn(ClaimMismatch::kUsedButUnowned, a, n, nobody); };
  // Example with 10 clusters, one segment [2,4) and bits used at 0, 1 and 3: Runs(0,2) reports
  // [0,2) as lost, the segment yields cluster 2 as owned but free, and the tail from 4 finds
  // nothing.
  std::int64_t next = 0;  // first cluster not yet looked at
  owners.ForEachSegment([&](std::int64_t start, std::int64_t end, const std::vector<std::uint64_t>& records) {
    const std::int64_t s = std::clamp<std::int64_t>(start, 0, clusters);
    const std::int64_t e = std::clamp<std::int64_t>(end, 0, clusters);
    bitmap.Runs(next, s, true, unowned);
    // next only moves forward, so a segment clipped to nothing past the volume's end adds no
    // range, and no gap is looked at twice.
    next = std::max(next, e);
    if (s >= e) return;
    if (records.size() > 1) fn(ClaimMismatch::kOwnedTwice, s, e - s, records);
    bitmap.Runs(s, e, false, [&](std::int64_t a, std::int64_t n) { fn(ClaimMismatch::kOwnedButFree, a, n, records); });
  });
  bitmap.Runs(next, clusters, true, unowned);
}

}  // namespace zarnix::platform::ntctl
