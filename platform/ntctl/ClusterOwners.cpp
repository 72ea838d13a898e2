/*
 * Tracks which records claim which clusters, in two views kept in step: segments_ maps each
 * segment's first cluster to its end and the records claiming all of it, and byRecord_ lists each
 * record's claimed runs. Add and Remove first split segments at the range's ends with SplitAt, so
 * every segment they touch lies wholly inside the range. Neighbouring segments with equal owners
 * are not joined again. The queries walk the segments overlapping a range.
 */
#include "platform/ntctl/ClusterOwners.h"

#include <algorithm>

namespace zarnix::platform::ntctl {

// Makes `at` a segment boundary: [10,20) split at 15 becomes [10,15) and [15,20) with the same
// records; nothing changes when `at` already starts a segment or lies in a gap.
void ClusterOwners::SplitAt(std::int64_t at) {
  auto it = segments_.upper_bound(at);
  if (it == segments_.begin()) return;
  --it;
  if (it->first == at || it->second.End <= at) return;
  Segment tail{it->second.End, it->second.Records};
  it->second.End = at;
  segments_.emplace(at, std::move(tail));
}

void ClusterOwners::Add(std::uint64_t record, std::int64_t lcn, std::int64_t length) {
  if (length <= 0) return;
  const std::int64_t end = lcn + length;
  byRecord_[record].push_back({lcn, length});
  SplitAt(lcn);
  SplitAt(end);
  // Walk [lcn, end): join the record to existing segments, fill the gaps.
  std::int64_t at = lcn;
  auto it = segments_.lower_bound(lcn);
  while (at < end) {
    if (it == segments_.end() || it->first > at) {
      const std::int64_t gapEnd = (it == segments_.end()) ? end : std::min(end, it->first);
      segments_.emplace_hint(it, at, Segment{gapEnd, {record}});
      at = gapEnd;
      continue;
    }
    std::vector<std::uint64_t>& r = it->second.Records;
    if (std::find(r.begin(), r.end(), record) == r.end()) r.push_back(record);
    at = it->second.End;
    ++it;
  }
}

void ClusterOwners::AddAll(std::vector<Claim> claims) {
  std::erase_if(claims, [](const Claim& c) { return c.Length <= 0; });
  std::vector<Claim> sorted = claims;
  std::sort(sorted.begin(), sorted.end(), [](const Claim& a, const Claim& b) { return a.Lcn < b.Lcn; });
  // Claims already held, or claims sharing clusters: the general walk.
  bool disjoint = segments_.empty();
  for (std::size_t i = 1; i < sorted.size() && disjoint; ++i) {
    disjoint = sorted[i - 1].Lcn + sorted[i - 1].Length <= sorted[i].Lcn;
  }
  if (!disjoint) {
    for (const Claim& c : claims) Add(c.Record, c.Lcn, c.Length);
    return;
  }
  for (const Claim& c : claims) byRecord_[c.Record].push_back({c.Lcn, c.Length});
  for (const Claim& c : sorted) segments_.emplace_hint(segments_.end(), c.Lcn, Segment{c.Lcn + c.Length, {c.Record}});
}

void ClusterOwners::Remove(std::uint64_t record, std::int64_t lcn, std::int64_t length) {
  if (length <= 0) return;
  const std::int64_t end = lcn + length;
  SplitAt(lcn);
  SplitAt(end);
  for (auto it = segments_.lower_bound(lcn); it != segments_.end() && it->first < end;) {
    std::vector<std::uint64_t>& r = it->second.Records;
    r.erase(std::remove(r.begin(), r.end(), record), r.end());
    it = r.empty() ? segments_.erase(it) : std::next(it);
  }
  auto found = byRecord_.find(record);
  if (found == byRecord_.end()) return;
  // Keep the per-record list as what is left of the record's claims.
  std::vector<std::pair<std::int64_t, std::int64_t>> left;
  for (const auto& [start, len] : found->second) {
    const std::int64_t e = start + len;
    if (e <= lcn || start >= end) {
      left.push_back({start, len});
      continue;
    }
    if (start < lcn) left.push_back({start, lcn - start});
    if (e > end) left.push_back({end, e - end});
  }
  found->second = std::move(left);
}

void ClusterOwners::Forget(std::uint64_t record) {
  auto found = byRecord_.find(record);
  if (found == byRecord_.end()) return;
  // A copy, because each Remove replaces the list being walked.
  const auto runs = found->second;
  for (const auto& [start, len] : runs) Remove(record, start, len);
  byRecord_.erase(record);
}

template <typename Fn>
bool ClusterOwners::AnyOverlapping(std::int64_t lcn, std::int64_t length, Fn&& test) const {
  if (length <= 0) return false;
  const std::int64_t end = lcn + length;
  // The segment starting at or before lcn may reach into the range, so the walk starts there and
  // skips it when it ends by lcn.
  auto it = segments_.upper_bound(lcn);
  if (it != segments_.begin()) --it;
  for (; it != segments_.end() && it->first < end; ++it) {
    if (it->second.End > lcn && test(it->second.Records)) return true;
  }
  return false;
}

bool ClusterOwners::ClaimedByOther(std::uint64_t record, std::int64_t lcn, std::int64_t length) const {
  return AnyOverlapping(lcn, length, [&](const std::vector<std::uint64_t>& r) {
    return std::any_of(r.begin(), r.end(), [&](std::uint64_t x) { return x != record; });
  });
}

bool ClusterOwners::Claimed(std::int64_t lcn, std::int64_t length) const {
  return AnyOverlapping(lcn, length, [](const std::vector<std::uint64_t>& r) { return !r.empty(); });
}

void ClusterOwners::Clear() {
  segments_.clear();
  byRecord_.clear();
}

}  // namespace zarnix::platform::ntctl
