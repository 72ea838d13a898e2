#include "engine/PlannedPlacement.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "engine/DefragPass.h"
#include "engine/FreeSegments.h"
#include "engine/MapModel.h"
#include "engine/MoveFile.h"
#include "engine/MoveLog.h"

namespace zarnix::engine {

namespace {

std::size_t U(std::int64_t i) { return static_cast<std::size_t>(i); }

// Files looked at per filler choice: those below the gap are skipped, not
// dropped, since gaps opened behind the walk may still take them.
constexpr int kMaxExamined = 4096;
// Files chosen for one gap at most.
constexpr std::size_t kMaxFillersPerGap = 64;

bool SlotUsable(const EngineState& s, std::int32_t slot) {
  return slot >= 1 && slot <= s.FreeLast && U(slot) < s.FreeLength.size() && s.FreeLength[U(slot)] > 0;
}

std::int64_t SlotEnd(const EngineState& s, std::int32_t slot) {
  return static_cast<std::int64_t>(s.FreeStart[U(slot)]) + s.FreeLength[U(slot)];
}

bool HasZone(const EngineState& s) { return s.ReservedZoneEnd > s.ReservedZoneStart; }

// With strategic placement, files from the last free run upward stay where
// they are (the run is never filled from above); otherwise nothing does.
std::int64_t StayFromCluster(const EngineState& s) {
  if (!s.StrategicPlacement || !SlotUsable(s, s.FreeLast)) return kMaxInt32;
  return s.FreeStart[U(s.FreeLast)];
}

// A file this placement may move: clusters, no keep-in-place reason, not
// one strategic placement leaves at the end.
bool Movable(const EngineState& s, std::int32_t file, std::int64_t stayFrom) {
  if (file <= 0 || file > s.FileTableCount || U(file) >= s.FileTable.size()) return false;
  const FileEntry& f = s.FileTable[U(file)];
  if ((f.Flags & s.NoMoveMask) != 0 || f.SizeSectors <= 0 || f.FirstCluster < 2) return false;
  if ((f.Flags & Fragmented) == 0 && f.FirstCluster >= stayFrom) return false;
  return ClustersOf(s, file) > 0;
}

struct Interval {
  std::int64_t start;
  std::int64_t length;
};

// Cuts the reserved zone out of a run of placeable clusters.
void AddOutsideZone(const EngineState& s, std::int64_t start, std::int64_t length, std::vector<Interval>& out) {
  const std::int64_t end = start + length;
  if (!HasZone(s) || end <= s.ReservedZoneStart || start >= s.ReservedZoneEnd) {
    out.push_back({start, length});
    return;
  }
  if (start < s.ReservedZoneStart) out.push_back({start, s.ReservedZoneStart - start});
  if (end > s.ReservedZoneEnd) out.push_back({s.ReservedZoneEnd, end - s.ReservedZoneEnd});
}

// Plans and makes the moves. The live free-space segments say where the
// gaps are; the planner's own indexes say which file is where and which
// files still have to move.
class Planner {
 public:
  explicit Planner(DefragContext& ctx) : ctx_(ctx), s_(ctx.s) {}

  std::int32_t Run();

 private:
  using SizedFile = std::tuple<std::int32_t, std::int32_t, std::int32_t>;  // clusters, start, file

  bool Cancelled() const { return s_.Errors.CancelRequested; }
  std::int32_t Clusters(std::int32_t file) const { return ClustersOf(s_, file); }
  std::int32_t StartOf(std::int32_t file) const { return s_.FileTable[U(file)].FirstCluster; }
  bool IsFragmented(std::int32_t file) const { return (s_.FileTable[U(file)].Flags & Fragmented) != 0; }

  void Index();
  void AddBeyond(std::int32_t file);
  void ForgetWhole(std::int32_t file);
  void ForgetFragmented(std::int32_t file);
  std::int32_t BestFiller(std::int64_t gapEnd, std::int64_t room);
  std::int32_t LargestAbove(std::set<SizedFile>& set, std::int64_t gapEnd, std::int64_t room);
  bool FillGap(std::int32_t gapStart);
  bool ClearWayAt(std::int64_t gapEnd);
  bool MoveOutOfTheWay(std::int32_t file);
  bool Move(std::int32_t file, std::int32_t target);
  void Withdraw(std::int32_t file);
  void PutBack(std::int32_t file);
  bool InZone(std::int64_t c) const;
  void FillBehind();

  DefragContext& ctx_;
  EngineState& s_;
  std::int64_t stayFrom_ = kMaxInt32;
  std::int64_t packedEnd_ = 0;  // where the movable files end once packed
  std::vector<std::uint8_t> moves_;               // moves made per file
  std::map<std::int32_t, std::int32_t> pieceAt_;  // run start -> movable fragmented file
  std::map<std::int32_t, std::vector<std::int32_t>> piecesOf_;
  std::set<std::pair<std::int32_t, std::int32_t>> fragmented_;  // clusters, file
  std::set<SizedFile> beyond_;  // whole files past the packed end: they move anyway
  std::set<SizedFile> parked_;  // moved once already, out of the way at the end of the data
  std::int32_t moved_ = 0;
  std::int32_t frontier_ = 2;       // the walk has dealt with every gap below
  std::set<std::int32_t> behind_;  // sources below the frontier freed since
  std::set<std::int32_t> withdrawnParked_;  // chosen parked files, for putting back
};

void Planner::AddBeyond(std::int32_t file) { beyond_.insert({Clusters(file), StartOf(file), file}); }

void Planner::ForgetWhole(std::int32_t file) {
  const std::int32_t start = StartOf(file);
  beyond_.erase({Clusters(file), start, file});
  parked_.erase({Clusters(file), start, file});
}

void Planner::ForgetFragmented(std::int32_t file) {
  fragmented_.erase({Clusters(file), file});
  const auto it = piecesOf_.find(file);
  if (it == piecesOf_.end()) return;
  for (std::int32_t start : it->second) {
    const auto p = pieceAt_.find(start);
    if (p != pieceAt_.end() && p->second == file) pieceAt_.erase(p);
  }
  piecesOf_.erase(it);
}

void Planner::Index() {
  stayFrom_ = StayFromCluster(s_);
  const PlacementBound bound = ComputePlacementBound(s_, [this](std::int32_t file, RunList& runs) {
    return ctx_.backend.ReadRuns(file, runs);
  });
  packedEnd_ = bound.PackedEnd;
  moves_.assign(U(s_.FileTableCount) + 1, 0);
  for (std::int32_t file = 1; file <= s_.FileTableCount && U(file) < s_.FileTable.size(); ++file) {
    if (!Movable(s_, file, stayFrom_)) continue;
    if (!IsFragmented(file)) {
      if (static_cast<std::int64_t>(StartOf(file)) + Clusters(file) > packedEnd_) AddBeyond(file);
      continue;
    }
    fragmented_.insert({Clusters(file), file});
    RunList runs;
    if (!ctx_.backend.ReadRuns(file, runs)) continue;
    std::vector<std::int32_t>& pieces = piecesOf_[file];
    for (std::size_t i = 0; i < runs.Count(); ++i) {
      pieceAt_[runs.Starts[i]] = file;
      pieces.push_back(runs.Starts[i]);
    }
  }
}

std::int32_t Planner::LargestAbove(std::set<SizedFile>& set, std::int64_t gapEnd, std::int64_t room) {
  // Among the files that fit, the largest; of equal size the highest. Files
  // the walk has passed stay where they are and leave the set for good.
  auto it = set.upper_bound({static_cast<std::int32_t>(std::min<std::int64_t>(room, kMaxInt32)), kMaxInt32,
                             kMaxInt32});
  for (int examined = 0; it != set.begin() && examined < kMaxExamined; ++examined) {
    --it;
    const auto [clusters, start, file] = *it;
    if (StartOf(file) != start) {
      it = set.erase(it);  // stale: the file moved
      continue;
    }
    if (start >= gapEnd) return file;
  }
  return 0;
}

std::int32_t Planner::BestFiller(std::int64_t gapEnd, std::int64_t room) {
  std::int32_t frag = 0;
  if (auto it = fragmented_.upper_bound({static_cast<std::int32_t>(std::min<std::int64_t>(room, kMaxInt32)),
                                         kMaxInt32});
      it != fragmented_.begin()) {
    frag = std::prev(it)->second;
  }
  const std::int32_t whole = LargestAbove(beyond_, gapEnd, room);
  if (frag != 0 && (whole == 0 || Clusters(frag) >= Clusters(whole))) return frag;
  if (whole != 0) return whole;
  // A parked file comes down last, since that is its second move. Files
  // inside the packed end are never taken as fillers: the hole each would
  // leave needs a filler of its own, and on volumes of many small gaps that
  // chain costs more than the sweeps that finish the walk.
  return LargestAbove(parked_, gapEnd, room);
}

bool Planner::Move(std::int32_t file, std::int32_t target) {
  std::vector<std::int32_t> oldStarts{StartOf(file)};
  if (IsFragmented(file)) {
    if (const auto it = piecesOf_.find(file); it != piecesOf_.end()) oldStarts = it->second;
    ForgetFragmented(file);
  } else {
    ForgetWhole(file);
  }
  moves_[U(file)] += 1;
  if (!MoveFile(ctx_, file, target, s_.IsNt4Or2000)) return false;
  ++moved_;
  // A source the walk has passed is a new gap behind it.
  for (std::int32_t start : oldStarts) {
    if (start < frontier_) behind_.insert(start);
  }
  return true;
}

void Planner::Withdraw(std::int32_t file) {
  if (IsFragmented(file)) {
    fragmented_.erase({Clusters(file), file});
  } else {
    const SizedFile key{Clusters(file), StartOf(file), file};
    if (beyond_.erase(key) == 0 && parked_.erase(key) != 0) withdrawnParked_.insert(file);
  }
}

void Planner::PutBack(std::int32_t file) {
  if (IsFragmented(file)) {
    fragmented_.insert({Clusters(file), file});
  } else if (withdrawnParked_.erase(file) != 0) {
    parked_.insert({Clusters(file), StartOf(file), file});
  } else {
    AddBeyond(file);
  }
}

bool Planner::FillGap(std::int32_t gapStart) {
  const std::int32_t slot = FindFreeSlotContaining(s_, gapStart);
  if (slot == 0 || s_.FreeStart[U(slot)] != gapStart) return false;
  std::int64_t room = s_.FreeLength[U(slot)];
  if (InZone(gapStart)) return false;
  if (HasZone(s_) && gapStart < s_.ReservedZoneStart) room = std::min<std::int64_t>(room, s_.ReservedZoneStart - gapStart);
  const std::int64_t gapEnd = SlotEnd(s_, slot);
  // Files are chosen first and moved only when they fill the gap exactly:
  // a gap left partly filled would cost the sweeps after the walk more
  // than it saved.
  std::vector<std::int32_t> picks;
  std::int64_t left = room;
  while (left > 0 && picks.size() < kMaxFillersPerGap) {
    const std::int32_t filler = BestFiller(gapEnd, left);
    if (filler == 0) break;
    Withdraw(filler);
    picks.push_back(filler);
    left -= Clusters(filler);
  }
  if (left != 0 || picks.empty()) {
    for (std::int32_t file : picks) PutBack(file);
    return false;
  }
  withdrawnParked_.clear();
  bool movedAny = false;
  for (std::int32_t file : picks) {
    if (Cancelled()) break;
    const std::int32_t clusters = Clusters(file);
    if (!Move(file, gapStart)) break;
    movedAny = true;
    gapStart += clusters;
  }
  return movedAny;
}

bool Planner::MoveOutOfTheWay(std::int32_t file) {
  if (moves_[U(file)] != 0) return false;  // a third move is never made
  const std::int32_t clusters = Clusters(file);
  const std::int64_t fileStart = StartOf(file);
  // The lowest run above the file that holds it, clear of the zone and of
  // the run right after the file: normally the start of the free space at
  // the end of the data, where the packed volume will end, so the file
  // often never moves again.
  for (std::int32_t k = std::max(s_.FreeFirst, 1); k <= s_.FreeLast; ++k) {
    if (!SlotUsable(s_, k) || s_.FreeLength[U(k)] < clusters || s_.FreeStart[U(k)] <= fileStart + clusters) continue;
    const std::int64_t target = s_.FreeStart[U(k)];
    if (HasZone(s_) && target < s_.ReservedZoneEnd && target + clusters > s_.ReservedZoneStart) continue;
    if (!Move(file, static_cast<std::int32_t>(target))) return false;
    if (!IsFragmented(file) && StartOf(file) == target) parked_.insert({clusters, StartOf(file), file});
    return true;
  }
  return false;
}

bool Planner::ClearWayAt(std::int64_t gapEnd) {
  if (gapEnd > kMaxInt32) return false;
  const std::int32_t at = static_cast<std::int32_t>(gapEnd);
  if (const auto it = pieceAt_.find(at); it != pieceAt_.end() && IsFragmented(it->second)) {
    return MoveOutOfTheWay(it->second);
  }
  return false;
}

bool Planner::InZone(std::int64_t c) const {
  return HasZone(s_) && c >= s_.ReservedZoneStart && c < s_.ReservedZoneEnd;
}

// Fills the gaps that moves opened behind the frontier, lowest first. A
// gap nothing fits stays for the finishing sweeps.
void Planner::FillBehind() {
  while (!behind_.empty() && !Cancelled()) {
    const std::int32_t c = *behind_.begin();
    behind_.erase(behind_.begin());
    const std::int32_t slot = FindFreeSlotContaining(s_, c);
    if (slot == 0 || s_.FreeStart[U(slot)] >= frontier_ || InZone(s_.FreeStart[U(slot)])) continue;
    FillGap(s_.FreeStart[U(slot)]);
  }
}

std::int32_t Planner::Run() {
  Index();
  frontier_ = 2;
  // Every round moves a file (each at most twice) or passes a gap, and the
  // gaps behind are each visited once per move that opened them.
  const std::int64_t maxRounds = 4 * (static_cast<std::int64_t>(s_.FileTableCount) + s_.FreeLast) + 16;
  for (std::int64_t round = 0; round < maxRounds && !Cancelled(); ++round) {
    FillBehind();
    if (frontier_ > s_.LastCluster) break;
    const std::int32_t k = FindFreeAtOrAfter(s_, frontier_);
    if (!SlotUsable(s_, k) || s_.FreeStart[U(k)] < frontier_) break;
    const std::int32_t gapStart = s_.FreeStart[U(k)];
    if (InZone(gapStart)) {
      frontier_ = s_.ReservedZoneEnd;
      continue;
    }
    if (FillGap(gapStart)) continue;  // the same gap, now smaller or gone
    const std::int32_t slot = FindFreeSlotContaining(s_, gapStart);
    if (slot == 0 || s_.FreeStart[U(slot)] != gapStart) continue;
    // Nothing fits the rest of the gap: the file right after it goes out
    // of the way so the gap grows, or the gap stays.
    if (ClearWayAt(SlotEnd(s_, slot))) continue;
    frontier_ = static_cast<std::int32_t>(std::min<std::int64_t>(SlotEnd(s_, slot), kMaxInt32));
    ProgressTick(ctx_, true);
  }
  return moved_;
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
  // What the walk could not close (a gap no file fits, a fragmented file
  // no run held) goes to the sweeps of the standard placement, which end
  // in the same state; after the walk little is left for them.
  if (!s.Errors.CancelRequested && s.FragmentedLeft > 0) DefragFiles(ctx, false, false);
  if (!s.Errors.CancelRequested) PackLoop(ctx, 0, true, false);
  DrawFragmentationBar(s);
  return s.MovedCount - moved0;
}

PlacementBound ComputePlacementBound(const EngineState& s,
                                     const std::function<bool(std::int32_t, RunList&)>& runsOf) {
  PlacementBound b;
  const std::int64_t stayFrom = StayFromCluster(s);
  std::vector<Interval> placeable;
  for (std::int32_t k = std::max(s.FreeFirst, 1); k <= s.FreeLast; ++k) {
    if (SlotUsable(s, k)) AddOutsideZone(s, s.FreeStart[U(k)], s.FreeLength[U(k)], placeable);
  }
  std::int64_t total = 0;
  for (std::int32_t file = 1; file <= s.FileTableCount && U(file) < s.FileTable.size(); ++file) {
    if (!Movable(s, file, stayFrom)) continue;
    const std::int64_t clusters = ClustersOf(s, file);
    total += clusters;
    if ((s.FileTable[U(file)].Flags & Fragmented) == 0) {
      AddOutsideZone(s, s.FileTable[U(file)].FirstCluster, clusters, placeable);
      continue;
    }
    b.FragmentedClusters += clusters;
    RunList runs;
    if (!runsOf || !runsOf(file, runs)) continue;
    for (std::size_t i = 0; i < runs.Count(); ++i) AddOutsideZone(s, runs.Starts[i], runs.Lengths[i], placeable);
  }
  std::sort(placeable.begin(), placeable.end(),
            [](const Interval& a, const Interval& c) { return a.start < c.start; });
  b.PackedEnd = static_cast<std::int64_t>(s.LastCluster) + 1;
  std::int64_t filled = 0;
  for (const Interval& i : placeable) {
    if (filled + i.length >= total) {
      b.PackedEnd = i.start + (total - filled);
      break;
    }
    filled += i.length;
  }
  for (std::int32_t file = 1; file <= s.FileTableCount && U(file) < s.FileTable.size(); ++file) {
    if (!Movable(s, file, stayFrom) || (s.FileTable[U(file)].Flags & Fragmented) != 0) continue;
    const std::int64_t clusters = ClustersOf(s, file);
    if (s.FileTable[U(file)].FirstCluster + clusters > b.PackedEnd) b.PackingClusters += clusters;
  }
  return b;
}

}  // namespace zarnix::engine
