// The planned placement's chain cuts, waves and carrying out. The
// rehearsed moves' longest chains of waiting moves are cut by parking a
// few files moved only once (see PlannedChainCut.h); the moves are then
// put in waves, each as early as the moves it waits for allow, and carried
// out wave by wave through MoveFile, which keeps each mover's crash
// guarantees.
#include "engine/PlannedPlacementPlanner.h"

#include <algorithm>
#include <vector>

#include "engine/FreeSegments.h"
#include "engine/MoveFile.h"
#include "engine/PlannedChainCut.h"

namespace zarnix::engine::planned {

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
constexpr int kCutLevelsTried = 8;
constexpr int kMaxCuts = 1024;

}  // namespace

// A move while the plan is worked out: only the rehearsal moves files one
// at a time; Carry then makes its moves in their waves.
bool Planner::MoveTo(std::int32_t mover, std::int64_t target) { return rehearsal_ && RehearseMove(mover, target); }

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
void Planner::Carry(DefragContext& ctx) {
  EngineState& s = ctx.s;
  std::int32_t sinceTick = 0;
  for (const ScriptedMove& m : script_) {
    if (s.Errors.CancelRequested) return;
    const Mover& v = movers_[AsIndex(m.mover)];
    if (m.target < 2 || m.target + v.clusters - 1 > s.LastCluster) continue;
    const auto t = static_cast<std::int32_t>(m.target);
    if (!IsRangeFree(s, t, t + v.clusters - 1) || !MoveFile(ctx, v.file, t, false)) continue;
    if (++sinceTick >= kMovesPerTick) {
      sinceTick = 0;
      ProgressTick(ctx, true);
    }
  }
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

}  // namespace zarnix::engine::planned
