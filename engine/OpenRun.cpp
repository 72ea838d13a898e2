#include "engine/OpenRun.h"

#include <map>
#include <vector>

#include "engine/DefragPass.h"
#include "engine/IndexCast.h"
#include "engine/MoveFile.h"

namespace zarnix::engine {
namespace {

// Enough for any volume this step is meant for (a few short runs); each
// planned move also strictly gathers the free space, so planning ends anyway.
constexpr int kMaxMoves = 1024;

bool TouchesReservedZone(const EngineState& s, std::int64_t start, std::int64_t length) {
  return s.ReservedZoneEnd > s.ReservedZoneStart && start < s.ReservedZoneEnd && start + length > s.ReservedZoneStart;
}

bool MayMoveWhole(const EngineState& s, std::int32_t file) {
  const FileEntry& e = s.File(file);
  return (e.Flags & (s.NoMoveMask | Fragmented | BootFile)) == 0 && e.FirstCluster >= 2 && ClustersOf(s, file) > 0;
}

// The clusters of the smallest movable fragmented file that no free run
// holds; 0 when every one has a run (or there is none).
std::int32_t SmallestUnplacedNeed(const EngineState& s) {
  std::int32_t smallest = 0;
  for (std::int32_t i = 1; i <= s.FileTableCount && AsIndex(i) < s.FileTable.size(); ++i) {
    const FileEntry& e = s.File(i);
    if ((e.Flags & Fragmented) == 0 || (e.Flags & s.NoMoveMask) != 0 || e.SizeSectors <= 0) continue;
    const std::int32_t need = ClustersOf(s, i);
    if (need <= 0 || FindRunForFile(s, s.FreeFirst, need) != 0) {
      if (need > 0) return 0;  // one can be placed now: the defragment phase goes first
      continue;
    }
    if (smallest == 0 || need < smallest) smallest = need;
  }
  return smallest;
}

// The free runs and the movable whole files, as the planned moves leave
// them: the moves are worked out here first and made only when they open
// a run long enough (gathering that falls short would be undone by the
// packing after it, and made again by every later pass).
struct Model {
  std::map<std::int32_t, std::int64_t> runs;            // start -> length
  std::multimap<std::int64_t, std::int32_t> byLength;  // length -> start
  std::map<std::int32_t, std::int32_t> byStart;         // first cluster -> file
  std::map<std::int32_t, std::int32_t> byLast;          // last cluster -> file
  std::map<std::int32_t, std::int32_t> startOf;         // file -> first cluster
  std::map<std::int32_t, std::int64_t> sizeOf;          // file -> clusters

  void AddRun(std::int32_t start, std::int64_t length) {
    runs[start] = length;
    byLength.emplace(length, start);
  }
  void DropRun(std::int32_t start) {
    const auto it = runs.find(start);
    if (it == runs.end()) return;
    for (auto [a, b] = byLength.equal_range(it->second); a != b; ++a) {
      if (a->second == start) {
        byLength.erase(a);
        break;
      }
    }
    runs.erase(it);
  }
  void Place(std::int32_t file, std::int32_t first) {
    startOf[file] = first;
    byStart[first] = file;
    byLast[static_cast<std::int32_t>(first + sizeOf[file] - 1)] = file;
  }
  std::int64_t RunAt(std::int64_t c) const {
    const auto it = runs.find(static_cast<std::int32_t>(c));
    return it == runs.end() ? 0 : it->second;
  }
  // The free run ending at c - 1: its length, and its start in `start`.
  std::int64_t RunEndingBefore(std::int64_t c, std::int32_t& start) const {
    auto it = runs.lower_bound(static_cast<std::int32_t>(c));
    if (it == runs.begin()) return 0;
    --it;
    if (it->first + it->second != c) return 0;
    start = it->first;
    return it->second;
  }
  std::int64_t Longest() const { return byLength.empty() ? 0 : byLength.rbegin()->first; }

  // The file leaves its clusters (they join the runs beside them) for the
  // front of the run at target.
  void Move(std::int32_t file, std::int32_t target) {
    const std::int32_t first = startOf[file];
    const std::int64_t x = sizeOf[file];
    byStart.erase(first);
    byLast.erase(static_cast<std::int32_t>(first + x - 1));
    const std::int64_t length = RunAt(target);
    DropRun(target);
    if (length > x) AddRun(static_cast<std::int32_t>(target + x), length - x);
    std::int32_t freedStart = first;
    std::int64_t freedLength = x;
    std::int32_t belowStart = 0;
    const std::int64_t below = RunEndingBefore(first, belowStart);
    if (below > 0) {
      DropRun(belowStart);
      freedStart = belowStart;
      freedLength += below;
    }
    const std::int64_t above = RunAt(first + x);
    if (above > 0) {
      DropRun(static_cast<std::int32_t>(first + x));
      freedLength += above;
    }
    AddRun(freedStart, freedLength);
    Place(file, target);
  }
};

Model BuildModel(const EngineState& s) {
  Model m;
  for (std::int32_t k = std::max(s.FreeFirst, 1); k <= s.FreeLast && AsIndex(k) < s.FreeLength.size(); ++k) {
    const std::int64_t length = s.FreeLength[AsIndex(k)];
    const std::int32_t start = s.FreeStart[AsIndex(k)];
    if (length > 0 && !TouchesReservedZone(s, start, length)) m.AddRun(start, length);
  }
  for (std::int32_t i = 1; i <= s.FileTableCount && AsIndex(i) < s.FileTable.size(); ++i) {
    if (!MayMoveWhole(s, i)) continue;
    m.sizeOf[i] = ClustersOf(s, i);
    m.Place(i, s.File(i).FirstCluster);
  }
  return m;
}

struct Gather {
  std::int32_t file = 0;
  std::int32_t target = 0;
  double gain = 0;
};

// Weighs moving `file`, which stands next to a free run, into the shortest
// other run that holds it: the runs on either side of it join.
void Weigh(const Model& m, std::int32_t file, Gather& best) {
  const std::int64_t first = m.startOf.at(file);
  const std::int64_t x = m.sizeOf.at(file);
  std::int32_t belowStart = -1;
  const std::int64_t below = m.RunEndingBefore(first, belowStart);
  const std::int64_t above = m.RunAt(first + x);
  if (below == 0 && above == 0) return;
  const std::int32_t aboveStart = static_cast<std::int32_t>(first + x);
  for (auto it = m.byLength.lower_bound(x); it != m.byLength.end(); ++it) {
    if (it->second == belowStart || (above > 0 && it->second == aboveStart)) continue;
    const double t = static_cast<double>(it->first), xd = static_cast<double>(x);
    const double b = static_cast<double>(below), a = static_cast<double>(above);
    const double merged = b + xd + a;
    const double gain = merged * merged + (t - xd) * (t - xd) - b * b - a * a - t * t;
    if (gain > best.gain) best = Gather{file, it->second, gain};
    return;  // the shortest run that holds it gathers most
  }
}

Gather BestGather(const Model& m) {
  Gather best;
  for (const auto& [start, length] : m.runs) {
    const auto before = m.byLast.find(start - 1);
    if (before != m.byLast.end()) Weigh(m, before->second, best);
    const auto after = m.byStart.find(static_cast<std::int32_t>(start + length));
    if (after != m.byStart.end()) Weigh(m, after->second, best);
  }
  return best;
}

// The moves that open a run of `need` clusters, or none when the gathering
// stops short of it.
std::vector<Gather> PlanGathering(const EngineState& s, std::int64_t need) {
  Model m = BuildModel(s);
  std::vector<Gather> plan;
  while (m.Longest() < need && static_cast<int>(plan.size()) < kMaxMoves) {
    const Gather best = BestGather(m);
    if (best.file == 0) return {};
    m.Move(best.file, best.target);
    plan.push_back(best);
  }
  if (m.Longest() < need) return {};
  return plan;
}

}  // namespace

std::int32_t OpenRunForUnplaced(DefragContext& ctx) {
  EngineState& s = ctx.s;
  if (s.IsNt4Or2000 || s.HeldFreeCount > 0 || s.Errors.CancelRequested) return 0;
  const std::int32_t need = SmallestUnplacedNeed(s);
  if (need == 0) return 0;
  std::int32_t moves = 0;
  for (const Gather& g : PlanGathering(s, need)) {
    if (s.Errors.CancelRequested || s.MoveLogFull || !MoveFile(ctx, g.file, g.target, false)) break;
    ++moves;
  }
  return moves;
}

}  // namespace zarnix::engine
