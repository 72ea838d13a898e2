#include "engine/PlannedPlacement.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "engine/DefragPass.h"
#include "engine/FreeSegments.h"
#include "engine/MapModel.h"
#include "engine/MoveFile.h"
#include "engine/MoveLog.h"
#include "engine/PlaceSearch.h"
#include "engine/PlannedChainCut.h"
#include "engine/IndexCast.h"

namespace zarnix::engine {

namespace {

// Moves between progress ticks.
constexpr std::int32_t kMovesPerTick = 128;
// Once the moves are rehearsed, the longest chains of waiting moves are
// cut by parking more files while a wave saved costs at most this many
// clusters (see PlannedChainCut.h), of the cheapest few waves to cut
// tried each time, up to so many cuts. A wave costs the mover two
// barriers, far more time than copying 100 clusters. Measured on the
// fragmented 2 GiB FAT32 volume: 50 gave 75 waves for 151,260 clusters
// moved, 100 gave 70 for 151,530, 120 gave 65 for 152,003 (near the most
// this placement may move there). Parking several waiting moves' blockers
// together each time all moves wait, as this placement once did to save
// barriers, bought waves dearer: 102 waves for 152,057 clusters.
constexpr std::int64_t kClustersPerWave = 100;
// Rounds with every move waiting that reuse the groups of moves waiting
// only for each other found before (see SelfWaitingGroups). A round only
// takes moves out of the graph of who waits for whom, so such a group
// still waits only for itself later, though part of it may by then no
// longer lie on a cycle. Measured on the fragmented 2 GiB FAT32 volume:
// finding the groups afresh every round took half the planning time, and
// 16 planned the same moves in 0.38 s of CPU instead of 0.49 s.
constexpr int kGroupRounds = 16;
constexpr int kCutLevelsTried = 8;
constexpr int kMaxCuts = 1024;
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
// A blocker takes the free target of a held-back move of its size only
// when that target was free this many waves before the latest wave the
// moves so far need: the blocker, and the moves waiting for it, then fit
// in the waves (and barriers) the plan needs anyway. Measured on the
// fragmented 2 GiB FAT32 volume with the chains cut as above: 8 needed
// 83 waves for 151,036 clusters, 12 70 for 151,530, 16 67 for 151,868, 0
// 91 for 151,347; a slack no plan reaches (no exchange at all) parks
// 3,200 files (65 waves for 156,069 clusters).
constexpr std::int32_t kExchangeWaveSlack = 12;
// A plan that would move more than this many times the clusters that must
// move is left to the sweeps.
constexpr std::int64_t kWorthwhile = 2;

bool SlotUsable(const EngineState& s, std::int32_t slot) {
  return slot >= 1 && slot <= s.FreeLast && AsIndex(slot) < s.FreeLength.size() && s.FreeLength[AsIndex(slot)] > 0;
}

bool HasZone(const EngineState& s) { return s.ReservedZoneEnd > s.ReservedZoneStart; }

bool OverlapsZone(const EngineState& s, std::int64_t start, std::int64_t length) {
  return HasZone(s) && start < s.ReservedZoneEnd && start + length > s.ReservedZoneStart;
}

// With strategic placement, files from the last free run upward stay where
// they are (the run is never filled from above); otherwise nothing does.
std::int64_t StayFromCluster(const EngineState& s) {
  if (!s.StrategicPlacement || !SlotUsable(s, s.FreeLast)) return kMaxInt32;
  return s.FreeStart[AsIndex(s.FreeLast)];
}

// A file this placement may move: clusters, no keep-in-place reason, not
// one strategic placement leaves at the end.
bool Movable(const EngineState& s, std::int32_t file, std::int64_t stayFrom) {
  if (file <= 0 || file > s.FileTableCount || AsIndex(file) >= s.FileTable.size()) return false;
  const FileEntry& f = s.FileTable[AsIndex(file)];
  if ((f.Flags & s.NoMoveMask) != 0 || f.SizeSectors <= 0 || f.FirstCluster < 2) return false;
  if ((f.Flags & Fragmented) == 0 && f.FirstCluster >= stayFrom) return false;
  return ClustersOf(s, file) > 0;
}

bool IsFragmentedEntry(const EngineState& s, std::int32_t file) {
  return (s.FileTable[AsIndex(file)].Flags & Fragmented) != 0;
}

using Interval = PlaceInterval;

// Cuts the reserved zone out of a run of placeable clusters.
void AddOutsideZone(const EngineState& s, std::int64_t start, std::int64_t length, std::vector<Interval>& out) {
  const std::int64_t end = start + length;
  if (!OverlapsZone(s, start, length)) {
    out.push_back({start, length});
    return;
  }
  if (start < s.ReservedZoneStart) out.push_back({start, s.ReservedZoneStart - start});
  if (end > s.ReservedZoneEnd) out.push_back({s.ReservedZoneEnd, end - s.ReservedZoneEnd});
}

// The movable files with where their clusters are now.
struct MovableFile {
  std::int32_t file = 0;
  std::int32_t clusters = 0;
  bool fragmented = false;
  RunList runs;
};

std::vector<MovableFile> CollectMovable(const EngineState& s, std::int64_t stayFrom,
                                        const std::function<bool(std::int32_t, RunList&)>& runsOf) {
  std::vector<MovableFile> out;
  for (std::int32_t file = 1; file <= s.FileTableCount && AsIndex(file) < s.FileTable.size(); ++file) {
    if (!Movable(s, file, stayFrom)) continue;
    MovableFile m;
    m.file = file;
    m.clusters = ClustersOf(s, file);
    m.fragmented = IsFragmentedEntry(s, file);
    if (!m.fragmented) {
      m.runs.Add(s.FileTable[AsIndex(file)].FirstCluster, m.clusters);
    } else if (!runsOf || !runsOf(file, m.runs)) {
      m.runs.Clear();  // pieces unknown: they count as space nothing may take
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Where the movable files may lie once the volume is packed: the free runs
// and the movable files' own clusters, the reserved zone cut out, merged
// and cut where the files' clusters run out. The pieces left between them
// hold what stays put.
struct PackedArea {
  std::vector<Interval> bays;  // ascending, disjoint, not touching
  std::int64_t end = 0;        // first cluster past the packed files
};

PackedArea ComputePackedArea(const EngineState& s, const std::vector<MovableFile>& files) {
  std::vector<Interval> placeable;
  for (std::int32_t k = std::max(s.FreeFirst, 1); k <= s.FreeLast; ++k) {
    if (SlotUsable(s, k)) AddOutsideZone(s, s.FreeStart[AsIndex(k)], s.FreeLength[AsIndex(k)], placeable);
  }
  std::int64_t total = 0;
  for (const MovableFile& m : files) {
    total += m.clusters;
    for (std::size_t i = 0; i < m.runs.Count(); ++i) AddOutsideZone(s, m.runs.Starts[i], m.runs.Lengths[i], placeable);
  }
  std::sort(placeable.begin(), placeable.end(),
            [](const Interval& a, const Interval& b) { return a.start < b.start; });
  PackedArea area;
  area.end = static_cast<std::int64_t>(s.LastCluster) + 1;
  std::int64_t filled = 0;
  for (const Interval& i : placeable) {
    if (filled >= total) break;
    const std::int64_t take = std::min(i.length, total - filled);
    if (!area.bays.empty() && area.bays.back().end() == i.start) {
      area.bays.back().length += take;
    } else {
      area.bays.push_back({i.start, take});
    }
    filled += take;
    area.end = i.start + take;
  }
  return area;
}

// Plans the final layout, then makes the moves that reach it.
class Planner {
 public:
  explicit Planner(DefragContext& ctx) : ctx_(ctx), s_(ctx.s) {}
  void Run();

 private:
  struct Mover {
    std::int32_t file = 0;
    std::int32_t clusters = 0;
    std::int64_t target = -1;
    RunList source;                  // where its clusters are now
    std::int64_t blockedClusters = 0;  // clusters of other movers' (or its own) in its target
    std::uint8_t moves = 0;
    bool done = false;
  };
  using PoolKey = std::pair<std::int32_t, std::int32_t>;  // clusters, mover

  bool Cancelled() const { return s_.Errors.CancelRequested; }
  std::int32_t AddMover(MovableFile&& m);
  void Plan(std::vector<MovableFile>& files, const PackedArea& area);
  std::int64_t CheapestPlace(PlaceSearch& search, std::int32_t mover) const;
  void ReservePlaces(const PackedArea& area);
  static std::int64_t CountGaps(const std::vector<PlaceSpan>& order, const PackedArea& area);
  void PlanBay(const Interval& bay, const std::vector<std::int32_t>& kept, std::size_t& next);
  std::set<PoolKey>::iterator LargestFitting(std::int64_t start, std::int64_t length);
  bool OverlapsOwnSource(std::int32_t mover, std::int64_t target) const;
  bool FormsSwap(std::int32_t mover, std::int64_t target) const;
  bool FillExactly(std::int64_t start, std::int64_t length);
  void FillAsFarAsItGoes(std::int64_t start, std::int64_t length, std::size_t next);
  void IndexPullable(const std::vector<std::int32_t>& kept);
  std::int32_t PullStayingFile(std::int64_t clusters, std::size_t next);
  void Assign(std::int32_t mover, std::int64_t target);
  void IndexBlockers();
  void Execute();
  void ScheduleWaves();
  void CutLongChains();
  void Carry();
  bool MoveTo(std::int32_t mover, std::int64_t target);
  void Release(const RunList& runs);
  bool ParkBlockersOf(std::int32_t mover);
  std::int32_t TakeDeferred(std::int32_t clusters);
  std::int32_t FreeInWave(std::int64_t target, std::int32_t clusters) const;
  void ExchangeFiles(std::int32_t a, std::int32_t b);
  static void SwapFiles(Mover& a, Mover& b);
  std::int64_t ParkCost(std::int32_t mover) const;
  void AdjustParkCosts(std::int32_t mover, std::int64_t sign);
  std::vector<std::vector<std::int32_t>> SelfWaitingGroups() const;
  std::vector<std::int32_t> CheapestToFree();
  std::int64_t TempPlaceFor(std::int32_t clusters) const;
  bool RehearseMove(std::int32_t mover, std::int64_t target);
  void AddSpare(std::int64_t start, std::int64_t length);
  static bool TakeRun(std::map<std::int64_t, std::int64_t>& runs, std::int64_t start, std::int64_t length);
  bool Rehearse();
  void Reblock(std::int32_t mover, std::int64_t delta);

  DefragContext& ctx_;
  EngineState& s_;
  std::int64_t packedEnd_ = 0;
  std::int64_t perFileCredit_ = 0;  // see kPerFileCredit
  std::vector<Mover> movers_;
  std::vector<MovableFile> keptFiles_;  // staying files, and (file 0) places reserved
  std::vector<bool> moved_;              // per staying file: made to move after all
  std::set<PoolKey> pool_;                          // movers without a target yet
  // Staying files the walk has not reached (clusters, place in keptOrder_).
  std::set<std::pair<std::int32_t, std::size_t>> pullable_;
  const std::vector<std::int32_t>* keptOrder_ = nullptr;
  std::map<std::int64_t, std::int32_t> targetAt_;   // target start -> mover
  std::set<std::pair<std::int64_t, std::int32_t>> waiting_;  // blocked clusters, mover
  std::vector<std::vector<std::int32_t>> occupants_;  // per mover: movers whose clusters lie in its target (once each)
  std::vector<std::vector<std::int32_t>> blocks_;     // per mover: the movers whose target its clusters lie in
  // Per mover: the clusters of its occupants that have not moved yet (what
  // parking them costs), kept current as they move or are exchanged, since
  // every round with all moves waiting looks at it for each waiting move.
  std::vector<std::int64_t> parkCost_;
  // Rehearsal: moves free to go whose file holds up no other move, held
  // back by size. When every move waits, such a move gives its free target
  // to a blocker of the same size, which then goes straight to its last
  // place instead of a temporary one, and takes the blocker's target.
  std::map<std::int32_t, std::set<std::pair<std::int32_t, std::int32_t>>> deferred_;  // size -> (wave its target is free in, mover)
  // Rehearsal: per cluster, the wave of the move that last left it; per
  // mover, the wave of its last move (as the moves are put in waves).
  std::vector<std::int32_t> leftInWave_;
  std::vector<std::int32_t> moverWave_;
  std::int32_t maxWave_ = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> swaps_;  // movers whose files were exchanged, in order
  // Rehearsal: moves whose targets are free, taken in rounds.
  std::vector<std::int32_t> ready_;
  std::vector<std::int32_t> nextWave_;
  // The rehearsed moves, each with the earliest wave it may go in: after
  // the moves that left its target and after the file's own earlier move.
  struct ScriptedMove {
    std::int32_t mover = 0;
    std::int64_t target = 0;
    std::int32_t wave = 0;
  };
  std::vector<ScriptedMove> script_;
  bool rehearsal_ = false;  // moves change only the model
  bool gaveUp_ = false;     // a waiting move was given up (no room to park)
  std::map<std::int64_t, std::int64_t> spareRuns_;  // rehearsal: free runs past the packed end
  // Of those, the clusters free before the pass began: a file parked there
  // waits for no other move, so the parks can all go in the first wave.
  std::map<std::int64_t, std::int64_t> freeFromStart_;
  std::int32_t sinceTick_ = 0;
  std::vector<std::vector<std::int32_t>> groups_;  // as SelfWaitingGroups last found them
  int groupRounds_ = 0;                               // rounds since
};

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

// Which movers' clusters lie in each target now: a move waits until they
// have left.
void Planner::IndexBlockers() {
  occupants_.assign(movers_.size(), {});
  blocks_.assign(movers_.size(), {});
  deferred_.clear();
  swaps_.clear();
  groups_.clear();
  groupRounds_ = 0;
  leftInWave_.assign(AsIndex(s_.LastCluster) + 1, 0);
  moverWave_.assign(movers_.size(), 0);
  maxWave_ = 0;
  for (std::size_t x = 0; x < movers_.size(); ++x) {
    const Mover& v = movers_[x];
    if (v.done) continue;
    for (std::size_t i = 0; i < v.source.Count(); ++i) {
      const std::int64_t a = v.source.Starts[i];
      const std::int64_t b = a + v.source.Lengths[i];
      auto it = targetAt_.upper_bound(a);
      if (it != targetAt_.begin()) --it;
      for (; it != targetAt_.end() && it->first < b; ++it) {
        Mover& w = movers_[AsIndex(it->second)];
        const std::int64_t overlap = std::min(b, w.target + w.clusters) - std::max(a, w.target);
        if (overlap <= 0) continue;
        w.blockedClusters += overlap;
        std::vector<std::int32_t>& in = occupants_[AsIndex(it->second)];
        if (in.empty() || in.back() != static_cast<std::int32_t>(x)) {
          in.push_back(static_cast<std::int32_t>(x));
          blocks_[x].push_back(it->second);
        }
      }
    }
  }
  parkCost_.assign(movers_.size(), 0);
  for (std::size_t t = 0; t < movers_.size(); ++t) {
    for (const std::int32_t x : occupants_[t]) {
      if (movers_[AsIndex(x)].moves == 0) parkCost_[t] += movers_[AsIndex(x)].clusters;
    }
  }
  for (std::size_t w = 0; w < movers_.size(); ++w) {
    const Mover& v = movers_[w];
    if (v.done || v.target < 0) continue;
    if (v.blockedClusters == 0) {
      nextWave_.push_back(static_cast<std::int32_t>(w));
    } else {
      waiting_.insert({v.blockedClusters, static_cast<std::int32_t>(w)});
    }
  }
}

void Planner::Reblock(std::int32_t mover, std::int64_t delta) {
  Mover& w = movers_[AsIndex(mover)];
  if (w.done) return;
  waiting_.erase({w.blockedClusters, mover});
  w.blockedClusters += delta;
  if (w.blockedClusters <= 0) {
    nextWave_.push_back(mover);
  } else {
    waiting_.insert({w.blockedClusters, mover});
  }
}

// Clusters a move left: the targets they lay in wait for less.
void Planner::Release(const RunList& runs) {
  for (std::size_t i = 0; i < runs.Count(); ++i) {
    const std::int64_t a = runs.Starts[i];
    const std::int64_t b = a + runs.Lengths[i];
    auto it = targetAt_.upper_bound(a);
    if (it != targetAt_.begin()) --it;
    for (; it != targetAt_.end() && it->first < b; ++it) {
      const Mover& w = movers_[AsIndex(it->second)];
      const std::int64_t overlap = std::min(b, w.target + w.clusters) - std::max(a, w.target);
      if (overlap > 0) Reblock(it->second, -overlap);
    }
  }
}

bool Planner::MoveTo(std::int32_t mover, std::int64_t target) {
  Mover& v = movers_[AsIndex(mover)];
  if (rehearsal_) return RehearseMove(mover, target);
  if (target < 2 || target + v.clusters - 1 > s_.LastCluster) return false;
  const auto t = static_cast<std::int32_t>(target);
  if (!IsRangeFree(s_, t, t + v.clusters - 1)) return false;
  if (!MoveFile(ctx_, v.file, t, false)) return false;
  v.source.Clear();
  v.source.Add(t, v.clusters);
  if (++sinceTick_ >= kMovesPerTick) {
    sinceTick_ = 0;
    ProgressTick(ctx_, true);
  }
  return true;
}

// The lowest free run past the packed area that holds the file, of the
// runs free from the start first: no target lies there, so a file parked
// in it blocks nothing, and it waits for no other move.
std::int64_t Planner::TempPlaceFor(std::int32_t clusters) const {
  for (const auto& [start, length] : freeFromStart_) {
    if (length >= clusters) return start;
  }
  for (const auto& [start, length] : spareRuns_) {
    if (length >= clusters) return start;
  }
  return -1;
}

// A move of the rehearsal: the model follows it, and the runs past the
// packed end (where files are parked) lose the target and gain the
// source's clusters that lay there.
bool Planner::RehearseMove(std::int32_t mover, std::int64_t target) {
  Mover& v = movers_[AsIndex(mover)];
  AdjustParkCosts(mover, -1);
  v.moves += 1;
  if (target >= packedEnd_) {
    if (!TakeRun(spareRuns_, target, v.clusters)) return false;
    TakeRun(freeFromStart_, target, v.clusters);
  }
  script_.push_back({mover, target, 0});
  const std::int32_t wave = std::max(moverWave_[AsIndex(mover)], FreeInWave(target, v.clusters)) + 1;
  moverWave_[AsIndex(mover)] = wave;
  maxWave_ = std::max(maxWave_, wave);
  for (std::size_t i = 0; i < v.source.Count(); ++i) {
    const std::int64_t end = static_cast<std::int64_t>(v.source.Starts[i]) + v.source.Lengths[i];
    for (std::int64_t c = v.source.Starts[i]; c < end && c < static_cast<std::int64_t>(leftInWave_.size()); ++c) {
      leftInWave_[AsIndex(c)] = wave;
    }
  }
  RunList old = std::move(v.source);
  v.source.Clear();
  v.source.Add(static_cast<std::int32_t>(target), v.clusters);
  for (std::size_t i = 0; i < old.Count(); ++i) {
    const std::int64_t a = std::max<std::int64_t>(old.Starts[i], packedEnd_);
    const std::int64_t b = static_cast<std::int64_t>(old.Starts[i]) + old.Lengths[i];
    if (a < b && !OverlapsZone(s_, a, b - a)) AddSpare(a, b - a);
  }
  Release(old);
  return true;
}

// Takes start..start+length out of the run of runs holding it all; false
// when no run does.
bool Planner::TakeRun(std::map<std::int64_t, std::int64_t>& runs, std::int64_t start, std::int64_t length) {
  auto it = runs.upper_bound(start);
  if (it == runs.begin()) return false;
  --it;
  const std::int64_t runStart = it->first, runEnd = it->first + it->second;
  if (runEnd < start + length) return false;
  runs.erase(it);
  if (start > runStart) runs[runStart] = start - runStart;
  if (runEnd > start + length) runs[start + length] = runEnd - (start + length);
  return true;
}

// A run freed past the packed end, joined to the runs it touches.
void Planner::AddSpare(std::int64_t start, std::int64_t length) {
  auto next = spareRuns_.lower_bound(start);
  if (next != spareRuns_.end() && next->first == start + length) {
    length += next->second;
    next = spareRuns_.erase(next);
  }
  if (next != spareRuns_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      prev->second += length;
      return;
    }
  }
  spareRuns_[start] = length;
}

// Whether the moves can be carried out with the room past the packed end
// for parking: rehearsed on the model, then the model is put back. A plan
// that would run out of room half-way is not begun, since the sweeps
// finishing it would move files it had moved already.
bool Planner::Rehearse() {
  const std::vector<Mover> saved = movers_;
  spareRuns_.clear();
  for (std::int32_t k = std::max(s_.FreeFirst, 1); k <= s_.FreeLast; ++k) {
    if (!SlotUsable(s_, k)) continue;
    const std::int64_t end = static_cast<std::int64_t>(s_.FreeStart[AsIndex(k)]) + s_.FreeLength[AsIndex(k)];
    std::int64_t start = std::max<std::int64_t>(s_.FreeStart[AsIndex(k)], packedEnd_);
    if (HasZone(s_) && start < s_.ReservedZoneEnd && end > s_.ReservedZoneStart) {
      if (start < s_.ReservedZoneStart) spareRuns_[start] = s_.ReservedZoneStart - start;
      start = std::max<std::int64_t>(start, s_.ReservedZoneEnd);
    }
    if (end > start) spareRuns_[start] = end - start;
  }
  freeFromStart_ = spareRuns_;
  rehearsal_ = true;
  gaveUp_ = false;
  script_.clear();
  Execute();
  rehearsal_ = false;
  const bool whole = !gaveUp_ && !Cancelled();
  movers_ = saved;
  for (const auto& [a, b] : swaps_) SwapFiles(movers_[AsIndex(a)], movers_[AsIndex(b)]);
  waiting_.clear();
  ready_.clear();
  nextWave_.clear();
  if (whole) {
    CutLongChains();
    ScheduleWaves();
  }
  return whole;
}

// Puts the rehearsed moves in waves, each move as early as the moves it
// waits for allow, rather than in the order the rehearsal found them:
// there the chains of moves a park set free ran one after another, each
// link a wave of its own, while they only ever wait for each other where
// one leaves the clusters another takes. The mover finishes a group (two
// barriers) when a move touches a waiting move's source, so the groups
// now follow the longest chain instead of the sum of the chains. Within a
// wave the moves go in ascending target order.
void Planner::ScheduleWaves() {
  // Per cluster: the wave of the move that last left it (0: free before).
  std::vector<std::int32_t> leftIn(AsIndex(s_.LastCluster) + 1, 0);
  std::vector<std::int32_t> lastWave(movers_.size(), 0);
  std::vector<RunList> where(movers_.size());
  std::vector<bool> moved(movers_.size(), false);
  for (ScriptedMove& m : script_) {
    const std::size_t x = AsIndex(m.mover);
    const std::int32_t clusters = movers_[x].clusters;
    std::int32_t wave = lastWave[x] + 1;
    for (std::int64_t c = m.target; c < m.target + clusters && c < static_cast<std::int64_t>(leftIn.size()); ++c) {
      wave = std::max(wave, leftIn[AsIndex(c)] + 1);
    }
    m.wave = wave;
    const RunList& from = moved[x] ? where[x] : movers_[x].source;
    for (std::size_t i = 0; i < from.Count(); ++i) {
      const std::int64_t end = static_cast<std::int64_t>(from.Starts[i]) + from.Lengths[i];
      for (std::int64_t c = from.Starts[i]; c < end && c < static_cast<std::int64_t>(leftIn.size()); ++c) {
        leftIn[AsIndex(c)] = wave;
      }
    }
    where[x].Clear();
    where[x].Add(static_cast<std::int32_t>(m.target), clusters);
    moved[x] = true;
    lastWave[x] = wave;
  }
  std::stable_sort(script_.begin(), script_.end(), [](const ScriptedMove& a, const ScriptedMove& b) {
    return a.wave != b.wave ? a.wave < b.wave : a.target < b.target;
  });
}

// Carries out the rehearsed moves wave by wave. A move that fails (its
// target taken meanwhile, a refusal) leaves its file for the sweeps, and
// so do the moves that waited for it: their targets are not free.
void Planner::Carry() {
  for (const ScriptedMove& m : script_) {
    if (Cancelled()) return;
    MoveTo(m.mover, m.target);
  }
}

// The files in the way of one target go to a temporary place first (their
// one extra move). False when one of them cannot.
bool Planner::ParkBlockersOf(std::int32_t mover) {
  for (std::size_t k = 0; k < occupants_[AsIndex(mover)].size(); ++k) {
    const std::int32_t x = occupants_[AsIndex(mover)][k];
    Mover& v = movers_[AsIndex(x)];
    if (movers_[AsIndex(mover)].blockedClusters <= 0) break;
    if (v.moves != 0) continue;  // already left its first place
    if (v.done) return false;    // could not move: stays in the way
    const std::int32_t partner = TakeDeferred(v.clusters);
    if (partner >= 0) {
      ExchangeFiles(x, partner);
      movers_[AsIndex(partner)].done = true;
      if (!MoveTo(partner, movers_[AsIndex(partner)].target)) return false;
      continue;
    }
    const std::int64_t temp = TempPlaceFor(v.clusters);
    if (temp < 0 || !MoveTo(x, temp)) return false;
  }
  return movers_[AsIndex(mover)].blockedClusters <= 0;
}

// A held-back move of the given size still to be made, the one whose
// target was free earliest; -1 when none is.
std::int32_t Planner::TakeDeferred(std::int32_t clusters) {
  const auto it = deferred_.find(clusters);
  if (it == deferred_.end()) return -1;
  while (!it->second.empty()) {
    const auto [wave, w] = *it->second.begin();
    if (wave + kExchangeWaveSlack > maxWave_) return -1;
    it->second.erase(it->second.begin());
    if (!movers_[AsIndex(w)].done && movers_[AsIndex(w)].moves == 0) return w;
  }
  return -1;
}

// The wave after which a target is free: the latest wave a move left one
// of its clusters in.
std::int32_t Planner::FreeInWave(std::int64_t target, std::int32_t clusters) const {
  std::int32_t wave = 0;
  for (std::int64_t c = target; c < target + clusters && c < static_cast<std::int64_t>(leftInWave_.size()); ++c) {
    wave = std::max(wave, leftInWave_[AsIndex(c)]);
  }
  return wave;
}

// Exchanges the files (and where they lie) of two movers of one size that
// have not moved yet; each keeps its target. The index of who holds up
// whom follows the files.
void Planner::ExchangeFiles(std::int32_t a, std::int32_t b) {
  AdjustParkCosts(a, -1);
  AdjustParkCosts(b, -1);
  for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
    for (const std::int32_t t : blocks_[AsIndex(from)]) {
      for (std::int32_t& o : occupants_[AsIndex(t)]) {
        if (o == from) o = -to - 1;  // marked, so the second pass leaves it
      }
    }
  }
  for (const std::int32_t x : {a, b}) {
    for (const std::int32_t t : blocks_[AsIndex(x)]) {
      for (std::int32_t& o : occupants_[AsIndex(t)]) {
        if (o < 0) o = -o - 1;
      }
    }
  }
  std::swap(blocks_[AsIndex(a)], blocks_[AsIndex(b)]);
  SwapFiles(movers_[AsIndex(a)], movers_[AsIndex(b)]);
  swaps_.push_back({a, b});
  AdjustParkCosts(a, 1);
  AdjustParkCosts(b, 1);
}

// Takes a mover that has not moved yet out of (sign -1) or into (sign 1)
// the park costs of the targets it lies in.
void Planner::AdjustParkCosts(std::int32_t mover, std::int64_t sign) {
  const Mover& v = movers_[AsIndex(mover)];
  if (v.moves != 0) return;
  for (const std::int32_t t : blocks_[AsIndex(mover)]) parkCost_[AsIndex(t)] += sign * v.clusters;
}

void Planner::SwapFiles(Mover& a, Mover& b) {
  std::swap(a.file, b.file);
  std::swap(a.source, b.source);
}

// What parking a mover's blockers costs: each goes whole, however little
// of it lies in the target.
std::int64_t Planner::ParkCost(std::int32_t mover) const { return parkCost_[AsIndex(mover)]; }

// When every move waits: the groups of waiting moves that wait, through
// one another, only for moves of their own group (or for files with no
// target, which only parking moves). Each holds at least one cycle, which
// only a park breaks; a waiting move outside them waits for such a group
// and goes once the group is undone.
std::vector<std::vector<std::int32_t>> Planner::SelfWaitingGroups() const {
  const auto waits = [this](std::int32_t x) {
    const Mover& v = movers_[AsIndex(x)];
    return !v.done && v.target >= 0 && v.moves == 0 && v.blockedClusters > 0;
  };
  // The strongly connected groups of "waits for" (Tarjan's walk, with an
  // explicit stack: the groups can hold thousands of moves).
  std::vector<std::int32_t> sccIndex(movers_.size(), -1), sccLow(movers_.size(), 0), sccGroup(movers_.size(), -1);
  std::vector<std::int32_t> sccStack;
  std::vector<bool> sccOnStack(movers_.size(), false);
  std::vector<std::vector<std::int32_t>> groups;
  std::vector<std::pair<std::int32_t, std::size_t>> walk;  // move, next occupant to look at
  std::int32_t counter = 0;
  const auto enter = [&](std::int32_t x) {
    sccIndex[AsIndex(x)] = sccLow[AsIndex(x)] = counter++;
    sccStack.push_back(x);
    sccOnStack[AsIndex(x)] = true;
    walk.push_back({x, 0});
  };
  for (const auto& [blocked, root] : waiting_) {
    if (sccIndex[AsIndex(root)] >= 0) continue;
    enter(root);
    while (!walk.empty()) {
      const std::int32_t v = walk.back().first;
      const std::vector<std::int32_t>& in = occupants_[AsIndex(v)];
      if (walk.back().second < in.size()) {
        const std::int32_t x = in[walk.back().second++];
        if (!waits(x)) continue;
        if (sccIndex[AsIndex(x)] < 0) {
          enter(x);
        } else if (sccOnStack[AsIndex(x)]) {
          sccLow[AsIndex(v)] = std::min(sccLow[AsIndex(v)], sccIndex[AsIndex(x)]);
        }
        continue;
      }
      walk.pop_back();
      if (!walk.empty()) {
        const std::int32_t parent = walk.back().first;
        sccLow[AsIndex(parent)] = std::min(sccLow[AsIndex(parent)], sccLow[AsIndex(v)]);
      }
      if (sccLow[AsIndex(v)] != sccIndex[AsIndex(v)]) continue;
      std::vector<std::int32_t> group;
      std::int32_t x = -1;
      do {
        x = sccStack.back();
        sccStack.pop_back();
        sccOnStack[AsIndex(x)] = false;
        sccGroup[AsIndex(x)] = static_cast<std::int32_t>(groups.size());
        group.push_back(x);
      } while (x != v);
      groups.push_back(std::move(group));
    }
  }
  std::erase_if(groups, [&](const std::vector<std::int32_t>& group) {
    for (const std::int32_t v : group) {
      for (const std::int32_t x : occupants_[AsIndex(v)]) {
        if (waits(x) && sccGroup[AsIndex(x)] != sccGroup[AsIndex(v)]) return true;
      }
    }
    return false;
  });
  return groups;
}

// Per group of moves waiting only for themselves, the move whose blockers
// cost least to park for each cluster of its own it lets move. One per
// group: its move sets the rest of the group going or leaves a smaller
// group for the next round, and parking for a second move of the group
// at once would park files that would have moved anyway. The groups are
// found afresh every kGroupRounds rounds, or when none of the kept ones
// still waits.
std::vector<std::int32_t> Planner::CheapestToFree() {
  for (int pass = 0; pass < 2; ++pass) {
    if (groups_.empty() || pass > 0 || ++groupRounds_ >= kGroupRounds) {
      groups_ = SelfWaitingGroups();
      groupRounds_ = 0;
    }
    std::vector<std::int32_t> out;
    for (const std::vector<std::int32_t>& group : groups_) {
      std::int32_t best = -1;
      double bestCost = 0;
      for (const std::int32_t w : group) {
        const Mover& v = movers_[AsIndex(w)];
        if (v.done || v.blockedClusters <= 0) continue;
        const double cost = static_cast<double>(ParkCost(w)) / v.clusters;
        if (best < 0 || cost < bestCost) {
          best = w;
          bestCost = cost;
        }
      }
      if (best >= 0) out.push_back(best);
    }
    if (!out.empty()) return out;
  }
  return {};
}

// Parks more files where that cuts the longest chains of the rehearsed
// moves cheaply enough (see PlannedChainCut.h). The parks go in space free
// from the start that no move of the plan touches, before every other
// move; a file moved twice already is not parked again.
void Planner::CutLongChains() {
  std::vector<ChainMove> chain(script_.size());
  std::vector<std::int32_t> movesOf(movers_.size(), 0);
  for (const ScriptedMove& m : script_) ++movesOf[AsIndex(m.mover)];
  // Per cluster, the move that last left it; per mover, its last move.
  std::vector<std::int32_t> leftBy(AsIndex(s_.LastCluster) + 1, -1);
  std::vector<std::int32_t> lastMove(movers_.size(), -1);
  for (std::size_t i = 0; i < script_.size(); ++i) {
    const ScriptedMove& m = script_[i];
    const std::size_t x = AsIndex(m.mover);
    const std::int32_t clusters = movers_[x].clusters;
    ChainMove& c = chain[i];
    c.clusters = clusters;
    c.cuttable = movesOf[x] == 1;
    if (lastMove[x] >= 0) c.waitsFor.push_back(lastMove[x]);
    for (std::int64_t k = m.target; k < m.target + clusters && k < static_cast<std::int64_t>(leftBy.size()); ++k) {
      const std::int32_t j = leftBy[AsIndex(k)];
      if (j >= 0 && std::find(c.waitsFor.begin(), c.waitsFor.end(), j) == c.waitsFor.end()) c.waitsFor.push_back(j);
    }
    RunList from;
    if (lastMove[x] >= 0) {
      from.Add(static_cast<std::int32_t>(script_[AsIndex(lastMove[x])].target), clusters);
    } else {
      from = movers_[x].source;
    }
    for (std::size_t r = 0; r < from.Count(); ++r) {
      const std::int64_t end = static_cast<std::int64_t>(from.Starts[r]) + from.Lengths[r];
      for (std::int64_t k = from.Starts[r]; k < end && k < static_cast<std::int64_t>(leftBy.size()); ++k) {
        leftBy[AsIndex(k)] = static_cast<std::int32_t>(i);
      }
    }
    lastMove[x] = static_cast<std::int32_t>(i);
  }
  // Room for a set of parks: the lowest run free from the start that holds
  // each file, all of them or none.
  std::vector<ScriptedMove> parks;
  const auto takeRoom = [this, &parks](const std::vector<std::int32_t>& set) {
    const auto before = freeFromStart_;
    const std::size_t parked = parks.size();
    for (const std::int32_t i : set) {
      const ScriptedMove& m = script_[AsIndex(i)];
      const std::int32_t clusters = movers_[AsIndex(m.mover)].clusters;
      std::int64_t temp = -1;
      for (const auto& [start, length] : freeFromStart_) {
        if (length >= clusters) {
          temp = start;
          break;
        }
      }
      if (temp < 0 || !TakeRun(freeFromStart_, temp, clusters)) {
        freeFromStart_ = before;
        parks.resize(parked);
        return false;
      }
      parks.push_back({m.mover, temp, 0});
    }
    return true;
  };
  CutChains(chain, kClustersPerWave, kCutLevelsTried, kMaxCuts, takeRoom);
  script_.insert(script_.begin(), parks.begin(), parks.end());
}

// The rehearsal's order of moves: each move once its target is free; when
// every move waits, the blockers of the cheapest to free are parked.
void Planner::Execute() {
  IndexBlockers();
  while (!Cancelled()) {
    if (ready_.empty() && !nextWave_.empty()) {
      ready_.swap(nextWave_);
      // Highest target first in the vector: the moves go in ascending order.
      std::sort(ready_.begin(), ready_.end(),
                [this](std::int32_t a, std::int32_t b) { return movers_[AsIndex(a)].target > movers_[AsIndex(b)].target; });
    }
    if (!ready_.empty()) {
      const std::int32_t w = ready_.back();
      ready_.pop_back();
      Mover& v = movers_[AsIndex(w)];
      if (v.done) continue;
      if (v.moves == 0 && blocks_[AsIndex(w)].empty()) {
        deferred_[v.clusters].insert({FreeInWave(v.target, v.clusters), w});
        continue;
      }
      // Done even when the move fails: the finishing sweeps take it.
      v.done = true;
      MoveTo(w, v.target);
      continue;
    }
    if (waiting_.empty()) {
      for (const auto& [clusters, held] : deferred_) {
        for (const auto& [wave, w] : held) {
          if (movers_[AsIndex(w)].done) continue;
          movers_[AsIndex(w)].done = true;
          MoveTo(w, movers_[AsIndex(w)].target);
        }
      }
      deferred_.clear();
      break;
    }
    for (const std::int32_t w : CheapestToFree()) {
      if (movers_[AsIndex(w)].done || movers_[AsIndex(w)].blockedClusters <= 0) continue;
      if (!ParkBlockersOf(w)) {
        gaveUp_ = true;
        waiting_.erase({movers_[AsIndex(w)].blockedClusters, w});
        movers_[AsIndex(w)].done = true;
      }
    }
  }
}

void Planner::Run() {
  const std::int64_t stayFrom = StayFromCluster(s_);
  std::vector<MovableFile> files = CollectMovable(s_, stayFrom, [this](std::int32_t file, RunList& runs) {
    return ctx_.backend.ReadRuns(file, runs);
  });
  // Fragmented files whose pieces cannot be read stay for the sweeps.
  std::erase_if(files, [](const MovableFile& m) { return m.runs.Count() == 0; });
  const PackedArea area = ComputePackedArea(s_, files);
  // Without a fragmented file there is only packing left, which the
  // sweeps do as the standard placement does: a volume either placement
  // left behind stays as it is.
  std::int64_t mustMove = 0;
  bool anyFragmented = false;
  for (const MovableFile& m : files) {
    anyFragmented = anyFragmented || m.fragmented;
    if (m.fragmented || m.runs.Starts[0] + static_cast<std::int64_t>(m.clusters) > area.end) mustMove += m.clusters;
  }
  if (!anyFragmented) return;
  Plan(files, area);
  std::int64_t planned = 0;
  for (const Mover& v : movers_) {
    if (!v.done && v.target >= 0) planned += v.clusters;
  }
  // Small gaps between large staying files can make a plan cost far more
  // than what must move; the sweeps then do better.
  if (planned > kWorthwhile * mustMove || !Rehearse()) return;
  Carry();
}

}  // namespace

bool PlannedPlacementApplies(const EngineState& s) {
  return s.PlannedPlacement && s.VmStage == 0 && !s.IsNt4Or2000;
}

std::int32_t PlannedPlacement(DefragContext& ctx) {
  EngineState& s = ctx.s;
  SetPhase(ctx, "Packing");
  ctx.p.MoveLogActive = false;
  const std::int32_t moved0 = s.MovedCount;
  Planner planner(ctx);
  planner.Run();
  // What the plan could not reach (a move refused, no temporary place)
  // goes to the sweeps of the standard placement, which end in the same
  // state; after a plan carried out in full they find nothing to do.
  if (!s.Errors.CancelRequested && s.FragmentedLeft > 0) DefragFiles(ctx, false, false);
  if (!s.Errors.CancelRequested) PackLoop(ctx, 0, true, false);
  DrawFragmentationBar(s);
  return s.MovedCount - moved0;
}

PlacementBound ComputePlacementBound(const EngineState& s,
                                     const std::function<bool(std::int32_t, RunList&)>& runsOf) {
  PlacementBound b;
  const std::vector<MovableFile> files = CollectMovable(s, StayFromCluster(s), runsOf);
  b.PackedEnd = ComputePackedArea(s, files).end;
  for (const MovableFile& m : files) {
    if (m.fragmented) {
      b.FragmentedClusters += m.clusters;
    } else if (m.runs.Starts[0] + static_cast<std::int64_t>(m.clusters) > b.PackedEnd) {
      b.PackingClusters += m.clusters;
    }
  }
  return b;
}

}  // namespace zarnix::engine
