#include "engine/PlaceSearch.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace zarnix::engine {

namespace {

constexpr std::int64_t kNoBound = std::numeric_limits<std::int64_t>::max();

std::int64_t SpanEnd(const PlaceSpan& e) { return e.start + e.clusters; }

}  // namespace

PlaceSearch::PlaceSearch(std::vector<PlaceSpan> spans, std::vector<PlaceInterval> stretches)
    : spans_(std::move(spans)), stretches_(std::move(stretches)) {
  std::sort(spans_.begin(), spans_.end(), [](const PlaceSpan& a, const PlaceSpan& b) { return a.start < b.start; });
}

void PlaceSearch::Collect(std::int64_t from, std::int64_t to, std::vector<Candidate>& out) const {
  const std::size_t n = spans_.size();
  const auto byStart = [](const PlaceSpan& e, std::int64_t v) { return e.start < v; };
  for (const PlaceInterval& stretch : stretches_) {
    if (stretch.start > to) break;
    if (stretch.end() <= from) continue;
    // Places start at the stretch's start (i == first) or at the end of
    // span i - 1; spans [lo, j) start inside the current one and are
    // counted in the sums.
    const auto firstAt = std::lower_bound(spans_.begin(), spans_.end(), stretch.start, byStart);
    const auto first = static_cast<std::size_t>(firstAt - spans_.begin());
    std::size_t i = first;
    if (stretch.start < from) {
      // The first span ending at or past from, inside the stretch.
      const auto at = std::lower_bound(firstAt, spans_.end(), from,
                                       [](const PlaceSpan& e, std::int64_t v) { return SpanEnd(e) < v; });
      i = static_cast<std::size_t>(at - spans_.begin()) + 1;
    }
    std::size_t lo = i;
    std::size_t j = i;
    std::int64_t kept = 0;
    std::int64_t files = 0;
    std::int64_t reserved = 0;
    for (; i <= n; ++i) {
      std::int64_t s = stretch.start;
      if (i != first) {
        const PlaceSpan& e = spans_[i - 1];
        if (e.start >= stretch.end()) break;
        s = SpanEnd(e);
      }
      if (s > to) break;
      const std::int64_t end = s + size_;
      if (end > stretch.end()) break;
      for (; lo < i; ++lo) {
        if (lo >= j) continue;
        const PlaceSpan& e = spans_[lo];
        if (e.reserved) {
          --reserved;
        } else {
          kept -= e.clusters;
          --files;
        }
      }
      if (j < i) j = i;
      for (; j < n && spans_[j].start < end; ++j) {
        const PlaceSpan& e = spans_[j];
        if (e.reserved) {
          ++reserved;
        } else {
          kept += e.clusters;
          ++files;
        }
      }
      if (reserved == 0 && kept < limit_) out.push_back(Candidate{s, kept - credit_ * files});
      if (i >= n) break;
    }
  }
}

std::int64_t PlaceSearch::Cheapest(std::int64_t size, std::int64_t limit, std::int64_t perFileCredit,
                                   const std::function<bool(std::int64_t)>& acceptable) {
  if (size != size_ || limit != limit_ || perFileCredit != credit_) {
    size_ = size;
    limit_ = limit;
    credit_ = perFileCredit;
    candidates_.clear();
    Collect(std::numeric_limits<std::int64_t>::min(), kNoBound, candidates_);
  }
  std::int64_t best = -1;
  std::int64_t bestCost = kNoBound;
  for (const Candidate& c : candidates_) {
    if (c.cost < bestCost && acceptable(c.start)) {
      best = c.start;
      bestCost = c.cost;
    }
  }
  return best;
}

std::vector<std::int32_t> PlaceSearch::Reserve(std::int64_t start, std::int32_t size, std::int32_t entry) {
  const std::int64_t end = start + size;
  auto first = std::lower_bound(spans_.begin(), spans_.end(), start,
                                [](const PlaceSpan& e, std::int64_t v) { return e.start < v; });
  // Spans do not overlap, so only the one starting before the place can
  // reach into it.
  if (first != spans_.begin() && SpanEnd(*std::prev(first)) > start) --first;
  auto last = first;
  std::vector<std::int32_t> left;
  // What changes lies in changedFrom .. changedTo - 1: the place and the
  // spans that leave (the last may reach past the place).
  std::int64_t changedFrom = start;
  std::int64_t changedTo = end;
  for (; last != spans_.end() && last->start < end; ++last) {
    left.push_back(last->entry);
    changedFrom = std::min(changedFrom, last->start);
    changedTo = std::max(changedTo, SpanEnd(*last));
  }
  const auto at = spans_.erase(first, last);
  spans_.insert(at, PlaceSpan{start, size, entry, true});
  if (size_ < 0) return left;
  // Kept places whose run reaches a changed span's start, or that start
  // where a span's end changed, are judged again.
  const std::int64_t from = changedFrom - size_ + 1;
  const std::int64_t to = changedTo;
  const auto lowIt = std::lower_bound(candidates_.begin(), candidates_.end(), from,
                                      [](const Candidate& c, std::int64_t v) { return c.start < v; });
  const auto highIt = std::upper_bound(lowIt, candidates_.end(), to,
                                       [](std::int64_t v, const Candidate& c) { return v < c.start; });
  std::vector<Candidate> fresh;
  Collect(from, to, fresh);
  const auto pos = candidates_.erase(lowIt, highIt);
  candidates_.insert(pos, fresh.begin(), fresh.end());
  return left;
}

}  // namespace zarnix::engine
