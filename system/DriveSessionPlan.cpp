/*
 * Runs the FAT move phases of a dry run against the engine state alone: FatPlanPhases::DefragPass
 * builds a FatPlanBackend over the state and its own move list, lets the engine's placement drive
 * it, and adds the NT folder steps around that placement. The backend answers the placement's
 * questions from s.FatTable (chains, free clusters) and turns each move into table edits plus a
 * PlannedMove record. Folder compaction edits the same table and the same free-segment
 * bookkeeping, so each later step sees the results of the earlier ones.
 */
#include "system/DriveSessionPlan.h"

#include <algorithm>

#include "engine/DefragPass.h"
#include "engine/FreeSegments.h"
#include "engine/IndexCast.h"
#include "engine/MapModel.h"
#include "engine/MoveFile.h"
#include "engine/StartLists.h"
#include "fat/FatMover.h"
#include "ntfs/FatFoldersDown.h"
#include "ntfs/NtDefrag.h"
#include "ntfs/SpecialFiles.h"

namespace zarnix::system {
namespace {

using zarnix::engine::AsIndex;

// Cluster numbers start at 2; the size test also keeps a LastCluster beyond the loaded table from
// indexing past it.
bool InVolume(const engine::EngineState& s, std::int64_t c) {
  return c >= 2 && c <= s.LastCluster && AsIndex(c) < s.FatTable.size();
}

// Keeps the table's mark bits above the 28-bit value, as the mover does.
std::int32_t WithValue(std::int32_t entry, std::int32_t value) {
  // Example: entry 0xF0000005 given value 9 becomes 0xF0000009; the top four bits pass through
  // untouched.
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(entry) & 0xF0000000u) |
                                   (static_cast<std::uint32_t>(value) & 0x0FFFFFFFu));
}

}  // namespace

// Turns the file's chain into runs of consecutive clusters: chain 10, 11, 12, 20, end gives runs
// (10,3) and (20,1). False for a bad file index, a cluster outside the volume, a free or reserved
// link, or a chain longer than the volume; runs then holds what was read so far.
bool FatPlanBackend::ReadRuns(std::int32_t file, engine::RunList& runs) {
  runs.Clear();
  if (file <= 0 || file > s_.FileTableCount) return false;
  std::int64_t c = s_.File(file).FirstCluster;
  // Bounded by the volume's size: a longer chain is a loop.
  for (std::int64_t steps = 0; steps <= s_.ClusterCount; ++steps) {
    if (!InVolume(s_, c)) return false;
    // A cluster that directly follows the current run's last one extends it; any other cluster
    // starts a new run.
    if (runs.Count() > 0 && static_cast<std::int64_t>(runs.Starts.back()) + runs.Lengths.back() == c) {
      ++runs.Lengths.back();
    } else {
      runs.Add(static_cast<std::int32_t>(c), 1);
    }
    const std::int32_t next = engine::FatValue(s_.FatTable[AsIndex(c)]);
    if (engine::IsEndFatValue(next)) return true;
    if (engine::IsReservedFatValue(next) || next == 0) return false;
    c = next;
  }
  return false;
}

bool FatPlanBackend::MoveData(std::int32_t file, std::int32_t target, std::int32_t clusters) {
  // The whole target run must lie inside the volume and be free on the table, so it can never
  // overlap the file's own clusters.
  if (clusters <= 0 || !InVolume(s_, target) || !InVolume(s_, std::int64_t{target} + clusters - 1)) return false;
  for (std::int64_t c = target; c < std::int64_t{target} + clusters; ++c) {
    if (!engine::IsFreeFatValue(s_.FatTable[AsIndex(c)])) return false;
  }
  engine::RunList source;
  if (!ReadRuns(file, source)) return false;
  // From is taken before FirstCluster is changed below, so it records the old start.
  PlannedMove m;
  m.File = file;
  m.Path = engine::FilePathOf(s_, file);
  m.From = s_.File(file).FirstCluster;
  m.To = target;
  m.Clusters = clusters;
  // Every source cluster is freed (value 0, mark bits kept) before the target is linked; the
  // target was checked free, so none of these writes land on it.
  for (std::size_t i = 0; i < source.Count(); ++i) {
    for (std::int64_t c = source.Starts[i]; c < std::int64_t{source.Starts[i]} + source.Lengths[i]; ++c) {
      s_.FatTable[AsIndex(c)] = WithValue(s_.FatTable[AsIndex(c)], 0);
    }
  }
  // Target clusters are chained in order and the last gets kFatValueMask: target 50 with 3
  // clusters gives 50 to 51, 51 to 52, and 52 holding kFatValueMask.
  for (std::int64_t c = target; c < std::int64_t{target} + clusters; ++c) {
    const bool last = c == std::int64_t{target} + clusters - 1;
    s_.FatTable[AsIndex(c)] = WithValue(s_.FatTable[AsIndex(c)], last ? engine::kFatValueMask : static_cast<std::int32_t>(c + 1));
  }
  s_.File(file).FirstCluster = target;
  moves_.push_back(std::move(m));
  return true;
}

bool FatPlanBackend::ClusterIsFree(std::int32_t cluster) {
  return InVolume(s_, cluster) && engine::IsFreeFatValue(s_.FatTable[AsIndex(cluster)]);
}

// Free segments are rebuilt from the table, so they reflect every move made so far.
void FatPlanBackend::RebuildFreeSegments() { fat::BuildFreeSegmentsFromFat(s_); }

namespace {

constexpr std::uint32_t kCompactBlockers = engine::KeepInPlace | engine::Unmovable | engine::Folder | engine::Excluded;
// Fragmented, a folder, and none of KeepInPlace, Unmovable, Excluded.
constexpr std::uint32_t kFolderSweepMask = 0xF1000000u;
constexpr std::uint32_t kFolderSweepWant = 0x30000000u;
// Bounds on the loops below: steps per folder, and whole sweeps over all folders.
constexpr int kMaxCompactSteps = 1 << 16;
constexpr int kMaxFolderSweeps = 64;

// Returns the index k of the first non-empty free segment starting at or after cluster c, not the
// cluster itself; 0 when none does.
std::int32_t FirstFreeFrom(const engine::EngineState& s, std::int32_t c) {
  for (std::int32_t k = std::max(s.FreeFirst, 1); k <= s.FreeLast && AsIndex(k) < s.FreeLength.size(); ++k) {
    if (s.FreeLength[AsIndex(k)] > 0 && s.FreeStart[AsIndex(k)] >= c) return k;
  }
  return 0;
}

// Linear scan over the file table; 0 when no other file starts at c.
std::int32_t FileStartingAt(const engine::EngineState& s, std::int64_t c, std::int32_t self) {
  for (std::int32_t i = 1; i <= s.FileTableCount && AsIndex(i) < s.FileTable.size(); ++i) {
    if (i != self && s.File(i).FirstCluster == c) return i;
  }
  return 0;
}

}  // namespace

// The folder step of the NT move phases, on the table: a fragmented folder's
// second run is brought behind its first, one run at a time, after moving
// a movable file out of the way; anything else standing there keeps the
// folder where it is. The same order and the same free-space bookkeeping
// as on the volume, so the plan stays exact.
void FatPlanPhases::CompactFolderOnTable(engine::DefragContext& ctx, FatPlanBackend& backend, std::int32_t file) {
  engine::EngineState& s = ctx.s;
  engine::RunList runs;
  bool giveUp = false;
  // Each step either moves the folder's second run or clears room for it; a retry after moving an
  // obstacle also uses up a step.
  for (int step = 0; step < kMaxCompactSteps && !s.Errors.CancelRequested; ++step) {
    if (!backend.ReadRuns(file, runs) || runs.Count() == 0) {
      giveUp = true;
      break;
    }
    if (runs.Count() == 1) break;
    // Example: runs (100,5),(300,3) give end1 105 and second 3; there is room when a free segment
    // starts at 105 with at least 3 clusters.
    const std::int64_t end1 = static_cast<std::int64_t>(runs.Starts[0]) + runs.Lengths[0];
    const std::int32_t second = runs.Lengths[1];
    const std::int32_t k = FirstFreeFrom(s, runs.Starts[0]);
    const bool roomBehind = k != 0 && s.FreeStart[AsIndex(k)] == end1 && s.FreeLength[AsIndex(k)] >= second;
    if (!roomBehind) {
      // The obstacle is looked for right at end1, or just past a free segment that starts there
      // but is too short.
      std::int64_t c = end1;
      if (k != 0 && s.FreeStart[AsIndex(k)] == end1) c = end1 + s.FreeLength[AsIndex(k)];
      // An obstacle that is missing, carries a blocking flag, or cannot be moved away ends the
      // work on this folder.
      const std::int32_t obstacle = c <= engine::kMaxInt32 ? FileStartingAt(s, c, file) : 0;
      if (obstacle == 0 || (s.File(obstacle).Flags & kCompactBlockers) != 0 ||
          !engine::MoveAway(ctx, std::max(engine::FindFreeAtOrAfter(s, static_cast<std::int32_t>(c)), 1) - 1, obstacle,
                            false)) {
        giveUp = true;
        break;
      }
      continue;
    }
    // Relink: first run -> the new run -> whatever followed the old second run.
    const std::int64_t oldStart = runs.Starts[1];
    // Saved before the old run is zeroed: the old run's last link is what the moved run must point
    // to.
    const std::int32_t after = s.FatTable[AsIndex(oldStart + second - 1)];
    for (std::int64_t c = oldStart; c < oldStart + second; ++c) s.FatTable[AsIndex(c)] = WithValue(s.FatTable[AsIndex(c)], 0);
    for (std::int64_t i = 0; i < second; ++i) {
      const std::int64_t c = end1 + i;
      s.FatTable[AsIndex(c)] = i + 1 < second ? WithValue(s.FatTable[AsIndex(c)], static_cast<std::int32_t>(c + 1))
                                        : WithValue(s.FatTable[AsIndex(c)], engine::FatValue(after));
    }
    // In the example: 105, 106, 107 are chained to whatever 302 pointed to, 104 now points to 105,
    // and 300 to 302 are freed. Only the second run moves per step; the old third run becomes the
    // second one next time.
    s.FatTable[AsIndex(end1 - 1)] = WithValue(s.FatTable[AsIndex(end1 - 1)], static_cast<std::int32_t>(end1));
    PlannedMove m;
    m.File = file;
    m.Path = engine::FilePathOf(s, file);
    m.From = static_cast<std::int32_t>(oldStart);
    m.To = static_cast<std::int32_t>(end1);
    m.Clusters = second;
    moves_.push_back(std::move(m));
    engine::RunList oldRun, newRun;
    oldRun.Add(static_cast<std::int32_t>(oldStart), second);
    newRun.Add(static_cast<std::int32_t>(end1), second);
    // The free-segment lists are adjusted as the move on the volume would adjust them, so the
    // placement's later choices match the real phases.
    engine::MarkRunsFreed(s, oldRun);
    if (engine::TakeFreeRun(ctx, static_cast<std::int32_t>(end1), second, file)) {
      engine::ReleaseHeld(s, second, static_cast<std::int32_t>(oldStart));
    }
    engine::MarkRunsFilled(s, newRun);
    s.MovedCount += 1;
  }
  // A folder that could not be made whole is marked to keep its place.
  if (giveUp) engine::MarkKeepInPlace(s, file, engine::FilePathOf(s, file));
  engine::FileEntry& e = s.File(file);
  // As on the volume: a folder left in one run is no longer fragmented.
  if ((e.Flags & engine::Fragmented) != 0 && runs.Count() == 1) {
    // Fragment counters change only for a folder they counted, one with no NoMoveMask flag.
    const bool counted = (e.Flags & s.NoMoveMask) == 0;
    e.Flags &= ~engine::Fragmented;
    if (counted) engine::UpdateFragCounters(s, e.Flags, -1, engine::ClustersOf(s, file));
    engine::ShowFragmentsLeft(s);
  }
}

void FatPlanPhases::CompactFoldersOnTable(engine::DefragContext& ctx, FatPlanBackend& backend) {
  engine::EngineState& s = ctx.s;
  // Nothing to do without fragmented folders, off both NTFS and XP, or at VmStage 2 or 3;
  // DefragPass calls this only for FAT, so in practice it needs XP.
  if (s.FragmentedFolders == 0 || !(s.IsNtfs || s.IsWinXP) || s.VmStage == 2 || s.VmStage == 3) return;
  for (int sweep = 0; sweep < kMaxFolderSweeps && !s.Errors.CancelRequested; ++sweep) {
    std::vector<engine::ClusterFilePair> folders;
    for (std::int32_t i = 1; i <= s.FileTableCount && AsIndex(i) < s.FileTable.size(); ++i) {
      const engine::FileEntry& e = s.File(i);
      if ((e.Flags & kFolderSweepMask) == kFolderSweepWant && e.FirstCluster != 0) folders.push_back({e.FirstCluster, i});
    }
    // Folders are handled in order of first cluster, lowest first.
    std::sort(folders.begin(), folders.end(),
              [](const engine::ClusterFilePair& a, const engine::ClusterFilePair& b) { return a.Cluster < b.Cluster; });
    const std::int32_t moved0 = s.MovedCount;
    for (const engine::ClusterFilePair& f : folders) {
      if (s.Errors.CancelRequested) break;
      // On FAT a folder moved whole is done; only the rest are compacted run by run.
      if (!s.IsNtfs && ntfs::MoveFatFolderWhole(ctx, f.FileIndex)) continue;
      CompactFolderOnTable(ctx, backend, f.FileIndex);
    }
    // Sweeps stop once one finds no folders or leaves MovedCount unchanged.
    if (folders.empty() || s.MovedCount == moved0) break;
  }
}

void FatPlanPhases::DefragPass(engine::EngineState& s) {
  // Cleared here, so Moves() reports only this pass.
  moves_.clear();
  FatPlanBackend backend(s, moves_);
  engine::DefragContext ctx(s, backend);
  engine::ResetPlacementState(ctx);
  // Under NT the move phases first make fragmented folders whole where they
  // stand; the plan does the same on the table.
  if (s.IsWinNT && !s.IsNtfs) {
    // The fragmented-folder count is taken fresh from the table; compaction runs only if it finds
    // any.
    ntfs::CountFragmentedFoldersUnderNt(s);
    if (s.FragmentedFolders > 0) CompactFoldersOnTable(ctx, backend);
  }
  // The engine's own placement then runs through the backend, so its moves land on the table too.
  engine::DefragPass(ctx);
  // Under XP the move phases then move folders down past free runs and pack
  // again; the plan follows them.
  if (s.IsWinNT && !s.IsNtfs && !s.Errors.CancelRequested) ntfs::MoveFatFoldersDown(ctx);
}

}  // namespace zarnix::system
