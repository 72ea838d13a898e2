// How long the placement phases take to defragment and pack a large,
// badly fragmented volume when the moves themselves cost nothing: the cost
// of choosing fillers, keeping the free-space segments, size classes and
// move log current.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/DefragPass.h"
#include "engine/FreeSegments.h"
#include "engine/IndexCast.h"
#include "engine/MapModel.h"
#include "engine/MoveLog.h"
#include "engine/SizeClass.h"
#include "platform/Clock.h"

using namespace zarnix;
using namespace zarnix::engine;

namespace {

// Time advances only through SleepMs, so any wait in the pass moves the tick on at once without
// sleeping; Now is always 0.
class StillClock final : public platform::Clock {
 public:
  std::uint64_t TickMs() override { return now; }
  std::time_t Now() override { return 0; }
  void SleepMs(std::uint32_t ms) override { now += ms; }
  std::uint64_t now = 1;
};

// Collects the runs of zero FAT entries from cluster 2 up. The loop goes one past LastCluster and
// treats that place as used, so a run reaching the last cluster is still closed. For example, free
// 5, 6, 7 and a used 8 give the segment (5, 3).
void RebuildFree(EngineState& s) {
  ClearFreeSegments(s);
  std::int32_t runStart = -1;
  for (std::int32_t c = 2; c <= s.LastCluster + 1; ++c) {
    const bool isFree = c <= s.LastCluster && s.FatTable[AsIndex(c)] == 0;
    if (isFree && runStart < 0) runStart = c;
    if (!isFree && runStart >= 0) {
      AppendFreeSegment(s, runStart, c - runStart);
      runStart = -1;
    }
  }
}

// Moves by rewriting FatTable only.
class TableMover final : public MoveBackend {
 public:
  explicit TableMover(EngineState& s) : s_(s) {}
  // Walks the file's chain from FirstCluster, merging consecutive clusters into one run. The guard
  // caps the walk at ClusterCount + 1 steps, so a chain that loops still ends. A file whose
  // FirstCluster is below 2 gets no runs and false.
  bool ReadRuns(std::int32_t file, RunList& runs) override {
    runs.Clear();
    std::int32_t c = s_.File(file).FirstCluster;
    for (std::int32_t guard = 0; c >= 2 && guard <= s_.ClusterCount; ++guard) {
      // The chain 10, 11, 12, 40 gives the runs (10, 3) and (40, 1).
      if (runs.Count() > 0 && runs.Starts.back() + runs.Lengths.back() == c) {
        ++runs.Lengths.back();
      } else {
        runs.Add(c, 1);
      }
      const std::int32_t next = FatValue(s_.FatTable[AsIndex(c)]);
      if (IsEndFatValue(next)) break;
      c = next;
    }
    return runs.Count() > 0;
  }
  bool BeforeMove() override { return true; }
  // No data is copied; only the table changes. The source runs are freed before the target is
  // chained, so a target overlapping the source keeps its new entries.
  bool MoveData(std::int32_t file, std::int32_t target, std::int32_t clusters) override {
    for (std::size_t r = 0; r < s_.SourceRuns.Count(); ++r) {
      for (std::int32_t c = s_.SourceRuns.Starts[r]; c < s_.SourceRuns.Starts[r] + s_.SourceRuns.Lengths[r]; ++c) {
        s_.FatTable[AsIndex(c)] = 0;
      }
    }
    for (std::int32_t c = target; c < target + clusters; ++c) {
      // Target 100 with 3 clusters gives 100→101, 101→102, and 102 marked as the end.
      s_.FatTable[AsIndex(c)] = c + 1 < target + clusters ? c + 1 : kFatValueMask;
    }
    // The new first cluster lets the next ReadRuns follow the moved chain.
    s_.File(file).FirstCluster = target;
    return true;
  }
  bool ClusterIsFree(std::int32_t c) override { return s_.FatTable[AsIndex(c)] == 0; }
  void RebuildFreeSegments() override { RebuildFree(s_); }

 private:
  EngineState& s_;
};

// clusters in the volume, files of 1..64 clusters filling 70 % of it, a
// third of them in two or three pieces.
void BuildVolume(EngineState& s, std::int32_t clusters, std::uint32_t seed) {
  // The fixed seed passed in builds the same volume in every iteration.
  std::mt19937 rng(seed);
  s.BytesPerSector = 512;
  s.SectorsPerCluster = 8;
  s.BytesPerCluster = 4096;
  s.ClusterCount = clusters;
  // Data clusters run from 2 to clusters + 1, so the table needs clusters + 2 entries.
  s.LastCluster = clusters + 1;
  s.MaxFileClusters = 0x7FFFFFFF / 4096;
  s.StrategicPlacement = false;
  s.FatTable.assign(AsIndex(clusters) + 2, 0);
  // Entry 0 is the root folder; files take indexes from 1 on.
  s.FileTable.assign(1, FileEntry{});
  s.File(0).Flags = Folder;
  s.FolderTable.assign(1, FolderEntry{});
  s.FolderTableCount = 0;
  std::int32_t next = 2;
  std::vector<std::int32_t> pending;  // later pieces of fragmented files
  while (next < clusters * 7 / 10) {
    const std::int32_t len = 1 + static_cast<std::int32_t>(rng() % 64);
    const bool split = rng() % 3 == 0 && len > 2;
    FileEntry f;
    f.SizeSectors = len * 8;
    f.FirstCluster = next;
    // A split file of 10 clusters puts 5 at next and the other 5 between 200 and 599 clusters past
    // the new next.
    const std::int32_t first = split ? len / 2 : len;
    for (std::int32_t c = next; c < next + first; ++c) s.FatTable[AsIndex(c)] = c + 1;
    std::int32_t last = next + first - 1;
    next += first + static_cast<std::int32_t>(rng() % 4);  // small holes
    if (split) {
      const std::int32_t at = next + 200 + static_cast<std::int32_t>(rng() % 400);
      if (at + len - first >= clusters) break;
      bool free = true;
      for (std::int32_t c = at; c < at + len - first; ++c) free = free && s.FatTable[AsIndex(c)] == 0;
      if (!free) continue;
      s.FatTable[AsIndex(last)] = at;
      for (std::int32_t c = at; c < at + len - first; ++c) s.FatTable[AsIndex(c)] = c + 1;
      last = at + len - first - 1;
      f.Flags |= Fragmented;
    }
    // The last cluster of the last piece carries the end marker.
    s.FatTable[AsIndex(last)] = kFatValueMask;
    s.FileTable.push_back(f);
    while (next < static_cast<std::int32_t>(s.FatTable.size()) && s.FatTable[AsIndex(next)] != 0) ++next;
  }
  // Counts files only, leaving out entry 0.
  s.FileTableCount = static_cast<std::int32_t>(s.FileTable.size()) - 1;
  RebuildFree(s);
  s.NoMoveMask = kInitialNoMoveMask;
  s.SmallestUnplaced = kNoneUnplaced;
  s.FragmentedLeft = 0;
  for (const auto& f : s.FileTable) s.FragmentedLeft += (f.Flags & Fragmented) ? 1 : 0;
  ResetMoveLog(s);
  FillSizeClassLimits(s);
  s.SizeClassNext.assign(AsIndex(s.FileTableCount) + 1, 0);
  s.SizeClassPrev.clear();
  s.SizeClassLinked.clear();
  SizeMapCells(s);
  s.MovePhaseActive = true;
}

void BM_DefragPass(benchmark::State& state) {
  const auto clusters = static_cast<std::int32_t>(state.range(0));
  std::int64_t moved = 0;
  for (auto _ : state) {
    // The volume is rebuilt outside the timing because each pass rewrites FatTable, so only
    // DefragPass is measured.
    state.PauseTiming();
    EngineState s;
    StillClock clock;
    s.Clock = &clock;
    BuildVolume(s, clusters, 42);
    TableMover mover(s);
    DefragContext ctx(s, mover);
    ResetPlacementState(ctx);
    state.ResumeTiming();
    DefragPass(ctx);
    // Only the last iteration's count reaches the counter; each iteration starts from the same
    // volume.
    moved = s.MovedCount;
  }
  state.counters["files_moved"] = static_cast<double>(moved);
}
BENCHMARK(BM_DefragPass)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
