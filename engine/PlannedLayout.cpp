// The planned placement's layout: where each moving file ends. Large files
// that must move get their places first, where making room costs least;
// a walk over each stretch of placeable clusters then keeps the files it
// finds in place and fills the gaps between them exactly with files that
// move anyway, taking in a staying neighbour where nothing fits. The
// result is a target per mover (Planner::movers_, targetAt_), which the
// rehearsal (PlannedRehearsal.cpp) turns into moves.
#include "engine/PlannedPlacementPlanner.h"

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

namespace zarnix::engine::planned {

namespace {

// Movers passed over per choice because their own clusters lie where they
// would go.
constexpr int kOverlapSkips = 8;
// Files that get their places before the walk, and the most their places
// may hold of staying files (per cluster of the file). Measured on a
// fragmented 2 GiB FAT32 volume: 32 clusters moved least among 8..128; no
// place cost more than half, and a lower limit cost more moves.
constexpr std::int32_t kLargeFile = 32;
constexpr double kMaxPlaceCost = 0.5;
// Where gaps outnumber the files that must move (each gap needs one at
// least), a place is judged by the clusters of staying files it holds less
// this many per staying file: each such file joins the gaps on either side
// of it into the place and becomes a small mover for the small gaps
// further on, and gaps too small for the movers left are what otherwise
// costs most (staying neighbours taken in, and their own gaps). Measured
// on that volume (17,727 gaps, 3,127 files that must move): 2 moved 11 %
// fewer clusters than 0, with 1.5..2.3 within 1 % of each other and 3 or
// more worse again. Without the shortage the credit only makes places
// among small files look cheaper than free ones: on a fragmented 2 GiB
// NTFS volume (78 gaps, 19,468 files to move) it took out 292 files that
// could have stayed.
constexpr std::int64_t kPerFileCredit = 2;

}  // namespace

std::int32_t Planner::AddMover(MovableFile&& m) {
  Mover v;
  v.file = m.file;
  v.clusters = m.clusters;
  v.source = std::move(m.runs);
  movers_.push_back(std::move(v));
  const auto id = static_cast<std::int32_t>(movers_.size() - 1);
  pool_.insert({movers_.back().clusters, id});
  return id;
}

void Planner::Assign(std::int32_t mover, std::int64_t target) {
  Mover& v = movers_[AsIndex(mover)];
  // A file put back exactly where it lies (whole) needs no move.
  if (v.source.Count() == 1 && v.source.Starts[0] == target) {
    v.done = true;
    return;
  }
  v.target = target;
  targetAt_[target] = mover;
}

// Fills start..start+length with movers, largest fitting first, and keeps
// the choice only when they fill it exactly: a gap left partly filled
// would have to be closed by sliding files later.
bool Planner::FillExactly(std::int64_t start, std::int64_t length) {
  std::vector<PoolKey> picks;
  std::int64_t left = length;
  while (left > 0) {
    const auto it = LargestFitting(start + (length - left), left);
    if (it == pool_.end()) break;
    picks.push_back(*it);
    left -= it->first;
    pool_.erase(it);
  }
  if (left != 0) {
    pool_.insert(picks.begin(), picks.end());
    return false;
  }
  for (const PoolKey& p : picks) {
    Assign(p.second, start);
    start += p.first;
  }
  return true;
}

// The largest mover that fits length clusters at start, passing over
// (a few) whose own clusters lie there: such a move would have to go
// through a temporary place.
std::set<Planner::PoolKey>::iterator Planner::LargestFitting(std::int64_t start, std::int64_t length) {
  auto it = pool_.upper_bound({static_cast<std::int32_t>(std::min<std::int64_t>(length, kMaxInt32)), kMaxInt32});
  for (int examined = 0; it != pool_.begin() && examined < kOverlapSkips; ++examined) {
    --it;
    if (!OverlapsOwnSource(it->second, start) && !FormsSwap(it->second, start)) return it;
  }
  return pool_.end();
}

// Whether a mover placed at target would swap places with one already
// placed: its clusters lie in the other's target and the other's lie in
// its own. Neither could then move first without a temporary place.
bool Planner::FormsSwap(std::int32_t mover, std::int64_t target) const {
  const Mover& x = movers_[AsIndex(mover)];
  for (std::size_t i = 0; i < x.source.Count(); ++i) {
    const std::int64_t a = x.source.Starts[i];
    const std::int64_t b = a + x.source.Lengths[i];
    auto it = targetAt_.upper_bound(a);
    if (it != targetAt_.begin()) --it;
    for (; it != targetAt_.end() && it->first < b; ++it) {
      const Mover& w = movers_[AsIndex(it->second)];
      if (it->first + w.clusters <= a) continue;
      for (std::size_t j = 0; j < w.source.Count(); ++j) {
        if (w.source.Starts[j] < target + x.clusters && w.source.Starts[j] + w.source.Lengths[j] > target) return true;
      }
    }
  }
  return false;
}

bool Planner::OverlapsOwnSource(std::int32_t mover, std::int64_t target) const {
  const Mover& v = movers_[AsIndex(mover)];
  for (std::size_t i = 0; i < v.source.Count(); ++i) {
    if (v.source.Starts[i] < target + v.clusters && v.source.Starts[i] + v.source.Lengths[i] > target) {
      return v.source.Count() > 1 || v.source.Starts[i] != target;
    }
  }
  return false;
}

// The last gap of a stretch, or one before a reserved place with nothing
// before it that could move: as much as fits goes in, largest first, and
// what is left is filled with staying files from further on (their places
// join the gaps beside them, which the walk reaches later). Only what not
// even they fill is left to the finishing sweeps, which may move files the
// plan has moved already.
void Planner::FillAsFarAsItGoes(std::int64_t start, std::int64_t length, std::size_t next) {
  while (length > 0) {
    auto it = pool_.upper_bound({static_cast<std::int32_t>(std::min<std::int64_t>(length, kMaxInt32)), kMaxInt32});
    if (it == pool_.begin()) break;
    --it;
    const PoolKey p = *it;
    pool_.erase(it);
    Assign(p.second, start);
    start += p.first;
    length -= p.first;
  }
  while (length > 0) {
    const std::int32_t pulled = PullStayingFile(length, next);
    if (pulled < 0) return;
    const std::int32_t clusters = movers_[AsIndex(pulled)].clusters;
    pool_.erase({clusters, pulled});
    Assign(pulled, start);
    start += clusters;
    length -= clusters;
  }
}

// Staying files ahead of the walk, by size, that a gap may pull in.
void Planner::IndexPullable(const std::vector<std::int32_t>& kept) {
  keptOrder_ = &kept;
  pullable_.clear();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const MovableFile& k = keptFiles_[AsIndex(kept[i])];
    if (k.file != 0) pullable_.insert({k.clusters, i});
  }
}

// The largest staying file of at most the given clusters lying past the
// walk's position (kept position next), made a mover; -1 when none is.
std::int32_t Planner::PullStayingFile(std::int64_t clusters, std::size_t next) {
  auto it = pullable_.upper_bound({static_cast<std::int32_t>(std::min<std::int64_t>(clusters, kMaxInt32)),
                                   std::numeric_limits<std::size_t>::max()});
  while (it != pullable_.begin()) {
    --it;
    const std::size_t pos = it->second;
    const std::int32_t entry = (*keptOrder_)[pos];
    it = pullable_.erase(it);
    if (pos <= next || moved_[AsIndex(entry)]) continue;  // passed by the walk already
    moved_[AsIndex(entry)] = true;
    return AddMover(MovableFile(keptFiles_[AsIndex(entry)]));
  }
  return -1;
}

// Walks one stretch of placeable clusters from its start. A file already
// at the walk's position stays; a gap is filled exactly with files that
// move anyway; a gap nothing fills exactly takes in the smaller of the
// staying files on either side of it, which then moves too (into this gap
// or a later one).
void Planner::PlanBay(const Interval& bay, const std::vector<std::int32_t>& kept, std::size_t& next) {
  std::int64_t p = bay.start;
  // Staying files passed since the last filled gap, each ending where the
  // next begins and the last ending at p: any of them may still move.
  std::vector<std::int32_t> behind;
  while (p < bay.end()) {
    while (next < kept.size() && moved_[AsIndex(kept[next])]) ++next;  // pulled into an earlier gap
    const bool haveKept = next < kept.size() && keptFiles_[AsIndex(kept[next])].runs.Starts[0] < bay.end();
    const MovableFile* k = haveKept ? &keptFiles_[AsIndex(kept[next])] : nullptr;
    const std::int64_t q = k != nullptr ? k->runs.Starts[0] : bay.end();
    if (k != nullptr && q == p) {
      if (k->file != 0) {
        behind.push_back(kept[next]);
      } else {
        behind.clear();  // a reserved place: nothing before it may move into it
      }
      p += k->clusters;
      ++next;
      continue;
    }
    if (FillExactly(p, q - p)) {
      behind.clear();
      p = q;
      continue;
    }
    const MovableFile* before = behind.empty() ? nullptr : &keptFiles_[AsIndex(behind.back())];
    if (before != nullptr && (k == nullptr || k->file == 0 || before->clusters < k->clusters)) {
      p = before->runs.Starts[0];
      AddMover(std::move(keptFiles_[AsIndex(behind.back())]));
      behind.pop_back();
      continue;
    }
    if (k == nullptr || k->file == 0) {
      FillAsFarAsItGoes(p, q - p, next);
      p = q;
      continue;
    }
    AddMover(std::move(keptFiles_[AsIndex(kept[next])]));
    ++next;
  }
}

// The place for one large file that must move: the stretch of its size
// holding the fewest clusters of staying files (those then move too), with
// a credit for each staying file it takes out.
// Returns the place's start, or -1 when none is cheap enough.
std::int64_t Planner::CheapestPlace(PlaceSearch& search, std::int32_t mover) const {
  const std::int64_t size = movers_[AsIndex(mover)].clusters;
  const auto limit = static_cast<std::int64_t>(kMaxPlaceCost * static_cast<double>(size)) + 1;
  return search.Cheapest(size, limit, perFileCredit_, [this, mover](std::int64_t start) {
    return !OverlapsOwnSource(mover, start) && !FormsSwap(mover, start);
  });
}

// The gaps between the staying files (in start order) inside the packed
// area.
std::int64_t Planner::CountGaps(const std::vector<PlaceSpan>& order, const PackedArea& area) {
  std::int64_t gaps = 0;
  std::size_t i = 0;
  for (const Interval& bay : area.bays) {
    std::int64_t p = bay.start;
    for (; i < order.size() && order[i].start < bay.end(); ++i) {
      if (order[i].start > p) ++gaps;
      p = std::max(p, order[i].start + order[i].clusters);
    }
    if (p < bay.end()) ++gaps;
  }
  return gaps;
}

// Large files that must move get their places first, where making room
// costs least; the walk then fills around them.
void Planner::ReservePlaces(const PackedArea& area) {
  moved_.assign(keptFiles_.size(), false);
  std::vector<PlaceSpan> spans(keptFiles_.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const MovableFile& e = keptFiles_[i];
    spans[i] = PlaceSpan{e.runs.Starts[0], e.clusters, static_cast<std::int32_t>(i), false};
  }
  PlaceSearch search(std::move(spans), area.bays);
  perFileCredit_ = CountGaps(search.Spans(), area) > static_cast<std::int64_t>(pool_.size()) ? kPerFileCredit : 0;
  std::vector<PoolKey> large;
  for (auto it = pool_.rbegin(); it != pool_.rend() && it->first >= kLargeFile; ++it) large.push_back(*it);
  for (const PoolKey& key : large) {
    const std::int64_t start = CheapestPlace(search, key.second);
    if (start < 0) continue;
    // The staying files in the place move too.
    for (const std::int32_t entry : search.Reserve(start, key.first, static_cast<std::int32_t>(keptFiles_.size()))) {
      moved_[AsIndex(entry)] = true;
      AddMover(MovableFile(keptFiles_[AsIndex(entry)]));
    }
    pool_.erase(key);
    Assign(key.second, start);
    MovableFile place;
    place.clusters = key.first;
    place.runs.Add(static_cast<std::int32_t>(start), key.first);
    keptFiles_.push_back(std::move(place));
    moved_.push_back(false);
  }
}

void Planner::Plan(std::vector<MovableFile>& files, const PackedArea& area) {
  packedEnd_ = area.end;
  // Whole files lying inside the packed area may stay; the rest move.
  for (MovableFile& m : files) {
    const std::int64_t start = m.runs.Count() == 1 ? m.runs.Starts[0] : 0;
    if (!m.fragmented && start + m.clusters <= area.end && !OverlapsZone(s_, start, m.clusters)) {
      keptFiles_.push_back(std::move(m));
    } else {
      AddMover(std::move(m));
    }
  }
  ReservePlaces(area);
  std::vector<std::int32_t> kept;
  for (std::size_t i = 0; i < keptFiles_.size(); ++i) {
    if (!moved_[i]) kept.push_back(static_cast<std::int32_t>(i));
  }
  std::sort(kept.begin(), kept.end(), [this](std::int32_t a, std::int32_t b) {
    return keptFiles_[AsIndex(a)].runs.Starts[0] < keptFiles_[AsIndex(b)].runs.Starts[0];
  });
  IndexPullable(kept);
  std::size_t next = 0;
  for (const Interval& bay : area.bays) {
    // Kept files below this stretch lie in none (cannot happen for files
    // inside the packed area; skipped for safety).
    while (next < kept.size() && keptFiles_[AsIndex(kept[next])].runs.Starts[0] < bay.start) ++next;
    PlanBay(bay, kept, next);
  }
}

}  // namespace zarnix::engine::planned
