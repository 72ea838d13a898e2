// The planned placement's entry (PlannedPlacement.h): which files it may
// move, where they may lie once the volume is packed, the least a
// defragment must move, and Planner::Prepare, which takes the planner's
// steps in order (layout, rehearsal with its cycle breaking, chain cuts
// and waves: see PlannedPlacementPlanner.h for their files). The plan is
// carried out unless the standard placement, modelled beside it, moves
// less; whatever the plan leaves goes to the standard placement's sweeps.
#include "engine/PlannedPlacement.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "engine/DefragPass.h"
#include "engine/MapModel.h"
#include "engine/MoveFile.h"
#include "engine/MoveLog.h"
#include "engine/PlacementModel.h"
#include "engine/OpenRun.h"
#include "engine/PlannedPlacementPlanner.h"
#include "engine/IndexCast.h"

namespace zarnix::engine {

namespace planned {

namespace {

// A plan that would move more than this many times the clusters that must
// move is left to the sweeps.
constexpr std::int64_t kWorthwhile = 2;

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

}  // namespace

Planner::Prepared Planner::Prepare(bool keepPartial) {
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
  if (!anyFragmented) return Prepared::kNone;
  Plan(files, area);
  std::int64_t planned = 0;
  for (const Mover& v : movers_) {
    if (!v.done && v.target >= 0) planned += v.clusters;
  }
  // Small gaps between large staying files can make a plan cost far more
  // than what must move; the sweeps then do better.
  if (planned > kWorthwhile * mustMove) return Prepared::kNone;
  if (Rehearse()) return Prepared::kWhole;
  // A plan that runs out of room half-way leaves the moves it gave up
  // (and those waiting for them) out of the script, and the sweeps
  // finishing it may move files it moved already: it is kept only to be
  // weighed against the sweeps alone (PlannedPlacement).
  if (!keepPartial || Cancelled()) return Prepared::kNone;
  CutLongChains();
  ScheduleWaves();
  return Prepared::kPartial;
}

}  // namespace planned

using planned::CollectMovable;
using planned::ComputePackedArea;
using planned::MovableFile;
using planned::Planner;
using planned::StayFromCluster;

bool PlannedPlacementApplies(const EngineState& s) {
  return s.PlannedPlacement && s.VmStage == 0 && !s.IsNt4Or2000;
}

namespace {

// Above this many files the two placements are not modelled: each model
// costs about as much CPU as the standard placement itself and a copy of
// the file tables, which at a million files is more than the choice saves.
// The plan is then carried out by its own measure (kWorthwhile).
constexpr std::int32_t kModelledFiles = 250000;

// The plan's moves (none when there is no plan), then the sweeps of the
// standard placement for whatever the plan could not reach (moves given
// up for want of room to park, a move refused): fragmented files made
// whole, the volume packed, and room opened for files no run holds. Both
// end in the same state, and after a plan carried out in full the sweeps
// find nothing to do but the packing.
void CarryOutPlan(DefragContext& ctx, Planner* planner) {
  EngineState& s = ctx.s;
  ctx.p.MoveLogActive = false;
  if (planner != nullptr) planner->Carry(ctx);
  if (!s.Errors.CancelRequested && s.FragmentedLeft > 0) DefragFiles(ctx, false, false);
  if (!s.Errors.CancelRequested) PackLoop(ctx, 0, true, false);
  for (int round = 0; round < 8 && s.FragmentedLeft > 0 && !s.Errors.CancelRequested; ++round) {
    if (OpenRunForUnplaced(ctx) == 0) break;
    DefragFiles(ctx, false, false);
    if (!s.Errors.CancelRequested) PackLoop(ctx, 0, true, false);
  }
  CloseHolesOn9x(ctx);
}

}  // namespace

bool PlannedPlacement(DefragContext& ctx) {
  EngineState& s = ctx.s;
  SetPhase(ctx, "Packing");
  Planner planner(ctx);
  const bool modelled = s.FileTableCount <= kModelledFiles;
  const Planner::Prepared prepared = planner.Prepare(modelled);
  Planner* plan = prepared == Planner::Prepared::kWhole ? &planner : nullptr;
  // Where gaps among large staying files leave the plan only poor choices
  // (on small clusters above all), the standard placement can move less;
  // where the plan ran out of room to park, what it could rehearse may
  // still beat leaving everything to the sweeps. The choices are modelled
  // and the one moving least is taken (the plan on a tie). Without a
  // fragmented file the sweeps and the standard placement are the same.
  if (modelled && s.FragmentedLeft > 0 && !s.Errors.CancelRequested) {
    const auto withPlan = [&ctx](Planner* p) {
      return ModelledClusters(ctx, [p](DefragContext& m) { CarryOutPlan(m, p); });
    };
    plan = prepared == Planner::Prepared::kNone ? nullptr : &planner;
    std::int64_t least = withPlan(plan);
    if (prepared == Planner::Prepared::kPartial && !s.Errors.CancelRequested) {
      const std::int64_t sweeps = withPlan(nullptr);
      if (sweeps < least) {
        least = sweeps;
        plan = nullptr;
      }
    }
    const std::int64_t standard =
        s.Errors.CancelRequested ? 0 : ModelledClusters(ctx, [](DefragContext& m) { StandardPlacement(m); });
    if (!s.Errors.CancelRequested && standard < least) return false;
  }
  if (!s.Errors.CancelRequested) CarryOutPlan(ctx, plan);
  DrawFragmentationBar(s);
  return true;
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
