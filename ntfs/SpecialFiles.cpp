#include "ntfs/SpecialFiles.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/DefragPass.h"
#include "engine/FreeSegments.h"
#include "engine/IndexCast.h"
#include "engine/MapModel.h"
#include "engine/MoveFile.h"
#include "engine/StartLists.h"
#include "engine/VolumePass.h"
#include "infra/ErrorState.h"
#include "ntfs/MoverWorker.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/VolumeBitmap.h"
#include "platform/Clock.h"

namespace zarnix::ntfs {

using engine::DefragContext;
using engine::EngineState;
using engine::RunList;

namespace {

using zarnix::engine::AsIndex;

constexpr std::uint32_t kCompactBlockers = engine::KeepInPlace | engine::Unmovable | engine::Folder | engine::Excluded;

// A compaction never takes more steps than this per file: each step joins
// two runs, so a file needs fewer than its run count plus the obstacles.
constexpr int kMaxCompactSteps = 1 << 16;

// The first free segment (non-empty) that starts at or after c; 0 when none.
std::int32_t FirstFreeFrom(const EngineState& s, std::int32_t c) {
  for (std::int32_t k = std::max(s.FreeFirst, 1); k <= s.FreeLast && AsIndex(k) < s.FreeLength.size(); ++k) {
    if (s.FreeLength[AsIndex(k)] > 0 && s.FreeStart[AsIndex(k)] >= c) return k;
  }
  return 0;
}

// The file (other than self) whose first cluster is c; 0 when none.
std::int32_t FileStartingAt(const EngineState& s, std::int32_t c, std::int32_t self) {
  for (std::int32_t i = 1; i <= s.FileTableCount && AsIndex(i) < s.FileTable.size(); ++i) {
    if (i != self && s.File(i).FirstCluster == c) return i;
  }
  return 0;
}

// The fragment figure follows a folder or the MFT that became whole.
void SettleAfterCompaction(DefragContext& ctx, std::int32_t fileIndex, std::size_t runCount) {
  EngineState& s = ctx.s;
  engine::FileEntry& e = s.File(fileIndex);
  if ((e.Flags & engine::Fragmented) == 0 || runCount != 1) return;
  // Folder itself is in the mask on FAT under NT, where folders are
  // counted for this step.
  const bool counted = (e.Flags & s.NoMoveMask & ~engine::Folder) == 0;
  e.Flags &= ~engine::Fragmented;
  if ((e.Flags & engine::Folder) != 0 && counted) {
    engine::UpdateFragCounters(s, e.Flags, -1, engine::ClustersOf(s, fileIndex));
  }
  engine::ShowFragmentsLeft(s);
}

// Keeps only the last `keep` clusters of a segment.
void KeepTail(EngineState& s, std::int32_t k, std::int32_t keep) {
  if (keep < 0 || s.FreeLength[AsIndex(k)] <= keep) return;
  engine::SetFreeSlot(s, k, s.FreeStart[AsIndex(k)] + s.FreeLength[AsIndex(k)] - keep, keep);
}

// The FAT32 root folder is no entry of the file table: its chain is read
// from the volume, and its later runs are moved, one at a time, right
// behind its first run (which the boot sector names and which stays). A
// file standing there is moved away first; anything that cannot be moved
// ends the step, and what is left in pieces is counted with the folders.
// A file's second run now follows its first: the map, the volume bitmap,
// the free runs and the pass's counts say so. fileIndex 0 is the root
// folder, which no file count includes.
void NoteSecondRunJoined(DefragContext& ctx, NtfsState& n, std::int32_t oldStart, std::int32_t target,
                         std::int32_t length, std::int32_t fileIndex) {
  EngineState& s = ctx.s;
  RunList oldRun;
  oldRun.Add(oldStart, length);
  RunList newRun;
  newRun.Add(target, length);
  engine::MarkRunsFreed(s, oldRun);
  MarkClustersUsed(s, n, target, length);
  if (engine::TakeFreeRun(ctx, target, length, fileIndex)) {
    std::int32_t freedStart = oldStart;
    std::int32_t freedCount = length;
    FreeRunOutsideZone(s, n, freedStart, freedCount);
    if (freedCount > 0) engine::ReleaseHeld(s, freedCount, freedStart);
  }
  engine::MarkRunsFilled(s, newRun);
  engine::UiOf(s).RefreshMap();
  s.MovedCount += 1;
  if (fileIndex != 0) engine::UiOf(s).FileMoved(fileIndex);
  ctx.p.TotalMovedClusters += length;
}

void CompactFat32Root(DefragContext& ctx, NtfsState& n) {
  EngineState& s = ctx.s;
  if (s.IsNtfs || !s.IsFat32 || n.Volume == nullptr) return;
  const std::string path = "\\";
  std::unique_ptr<platform::ntctl::NtFile> root = OpenVolumeFile(n, path, platform::ntctl::kAccessReadAttributes);
  if (!root) return;
  RunList runs;
  std::vector<std::int64_t> vcns;
  std::int64_t vcnCount = 0;
  for (int step = 0; step < kMaxCompactSteps && !s.Errors.CancelRequested; ++step) {
    if (GetFileRuns(s, n, 0, path, *root, runs, vcns, vcnCount) == 0 || runs.Count() < 2 || vcns.size() < 2) break;
    const std::int64_t end1 = static_cast<std::int64_t>(runs.Starts[0]) + runs.Lengths[0];
    const std::int32_t second = runs.Lengths[1];
    const std::int32_t k = FirstFreeFrom(s, runs.Starts[0]);
    if (end1 > std::numeric_limits<std::int32_t>::max()) break;
    if (k == 0 || s.FreeStart[AsIndex(k)] != end1 || s.FreeLength[AsIndex(k)] < second) {
      std::int64_t c = end1;
      if (k != 0 && s.FreeStart[AsIndex(k)] == end1) c = end1 + s.FreeLength[AsIndex(k)];
      const std::int32_t obstacle =
          c <= std::numeric_limits<std::int32_t>::max() ? FileStartingAt(s, static_cast<std::int32_t>(c), 0) : 0;
      constexpr std::uint32_t kStays = engine::KeepInPlace | engine::Unmovable | engine::Excluded;
      if (obstacle == 0 || (s.File(obstacle).Flags & kStays) != 0 ||
          !engine::MoveAway(ctx, std::max(engine::FindFreeAtOrAfter(s, static_cast<std::int32_t>(c)), 1) - 1, obstacle,
                            false)) {
        break;
      }
      continue;
    }
    const std::int64_t count = vcns[1] - vcns[0];
    const auto target = static_cast<std::int32_t>(end1);
    if (count != second || !MoveClusters(s, n, *root, target, vcns[0], second)) break;
    NoteSecondRunJoined(ctx, n, runs.Starts[1], target, second, 0);
  }
  if (s.Errors.ErrorOccurred) ErrTrap(s.Errors, "DFR", 0);
}

}  // namespace

// FAT under NT moves a whole folder, its "." and its subfolders' ".."
// with it: one move into the first free run that holds the folder makes it
// whole without stepping around what stands behind its first run.
bool MoveFatFolderWhole(DefragContext& ctx, std::int32_t fileIndex) {
  EngineState& s = ctx.s;
  const std::int32_t need = engine::ClustersOf(s, fileIndex);
  const std::int32_t slot = need > 0 ? engine::FindRunForFile(s, s.FreeFirst, need) : 0;
  if (slot == 0) return false;
  return engine::MoveFile(ctx, fileIndex, s.FreeStart[AsIndex(slot)], s.IsNt4Or2000) &&
         (s.File(fileIndex).Flags & engine::Fragmented) == 0;
}

void CompactInPlace(DefragContext& ctx, NtfsState& n, std::int32_t fileIndex) {
  EngineState& s = ctx.s;
  if (fileIndex <= 0 || fileIndex > s.FileTableCount || AsIndex(fileIndex) >= s.FileTable.size()) return;
  engine::UiOf(s).SetProgressValues(std::to_string(s.MovedCount), "");
  std::string path;
  auto file = OpenFileByIndex(s, n, fileIndex, path, MoveAccessFor(s, fileIndex));
  if (!file) {
    engine::MarkKeepInPlace(s, fileIndex, path);
    return;
  }
  RunList runs;
  std::vector<std::int64_t> vcns;
  std::int64_t vcnCount = 0;
  bool giveUp = false;
  for (int step = 0; step < kMaxCompactSteps && !s.Errors.CancelRequested; ++step) {
    const std::int64_t total = GetFileRuns(s, n, fileIndex, path, *file, runs, vcns, vcnCount);
    if (total == 0 || runs.Count() == 0) {
      giveUp = true;
      break;
    }
    engine::FileEntry& e = s.File(fileIndex);
    if (runs.Starts[0] != e.FirstCluster) {
      UpdateEntryFromRuns(s, fileIndex, total, runs);
      break;
    }
    if (runs.Count() == 1) break;
    const std::int64_t end1 = static_cast<std::int64_t>(runs.Starts[0]) + runs.Lengths[0];
    const std::int32_t second = runs.Lengths[1];
    const std::int32_t k = FirstFreeFrom(s, runs.Starts[0]);
    const bool roomBehind = k != 0 && s.FreeStart[AsIndex(k)] == end1 && s.FreeLength[AsIndex(k)] >= second;
    if (!roomBehind) {
      // Something stands behind the first run: a movable file is moved out
      // of the way and the step is tried again; anything else ends it.
      std::int64_t c = end1;
      if (k != 0 && s.FreeStart[AsIndex(k)] == end1) c = end1 + s.FreeLength[AsIndex(k)];
      const std::int32_t obstacle =
          c <= std::numeric_limits<std::int32_t>::max() ? FileStartingAt(s, static_cast<std::int32_t>(c), fileIndex) : 0;
      if (obstacle == 0 || (s.File(obstacle).Flags & kCompactBlockers) != 0 ||
          !engine::MoveAway(ctx, std::max(engine::FindFreeAtOrAfter(s, static_cast<std::int32_t>(c)), 1) - 1, obstacle,
                            false)) {
        giveUp = true;
        break;
      }
      continue;
    }
    if (vcns.size() < 2) {
      giveUp = true;
      break;
    }
    const std::int64_t firstVcn = vcns[0];
    const std::int64_t count = vcns[1] - vcns[0];
    engine::UiOf(s).SetProgressValues(std::to_string(s.MovedCount), std::to_string(second));
    const std::int32_t target = static_cast<std::int32_t>(end1);
    if (count <= 0 || count > std::numeric_limits<std::int32_t>::max() ||
        !MoveClustersVia(s, n, n.Mover, *file, path, target, firstVcn, static_cast<std::int32_t>(count),
                         MoveAccessFor(s, fileIndex))) {
      break;
    }
    NoteSecondRunJoined(ctx, n, runs.Starts[1], target, second, fileIndex);
  }
  if (giveUp) engine::MarkKeepInPlace(s, fileIndex, path);
  const engine::FileEntry& e = s.File(fileIndex);
  if ((e.Flags & engine::Fragmented) != 0 && ((e.Flags & engine::Folder) != 0 || fileIndex == 1)) {
    SettleAfterCompaction(ctx, fileIndex, runs.Count());
  }
  if (s.Errors.ErrorOccurred) ErrTrap(s.Errors, "DS", 0);
}

void CompactMft(DefragContext& ctx, NtfsState& n) {
  EngineState& s = ctx.s;
  if (s.FileTableCount < 1 || (s.File(1).Flags & engine::Fragmented) == 0) return;
  n.AvoidMftZone = false;
  RefreshFreeSpace(s, n);
  // Only the free space around the zone stays usable for the files moved
  // out of the MFT's way, so they do not go below it.
  bool cut = false;
  for (std::int32_t k = std::max(s.FreeFirst, 1); k <= s.FreeLast && AsIndex(k) < s.FreeLength.size(); ++k) {
    if (cut) {
      engine::SetFreeLength(s, k, 0);
      continue;
    }
    const bool lastBeforeZoneEnd =
        k == s.FreeLast || s.FreeStart[AsIndex(k) + 1] > s.MftZoneEnd;
    if (lastBeforeZoneEnd) {
      KeepTail(s, k, s.SmallestUnplaced);
      cut = true;
    } else if (s.FreeStart[AsIndex(k)] < s.MftZoneStart) {
      engine::SetFreeLength(s, k, 0);
    }
  }
  engine::SkipLeadingHoles(s);
  engine::BuildMovableForPacking(s, 0, engine::kMaxInt32, engine::kMaxInt32);
  CompactInPlace(ctx, n, 1);
  s.MovableByStart.clear();
  n.AvoidMftZone = true;
  RefreshFreeSpace(s, n);
  if (s.Errors.ErrorOccurred) ErrTrap(s.Errors, "DMFT", 0);
}

void CompactFolders(DefragContext& ctx, NtfsState& n) {
  EngineState& s = ctx.s;
  if (s.IsWinXP && s.VmStage != 2 && s.VmStage != 3) CompactFat32Root(ctx, n);
  if (s.FragmentedFolders == 0 || !(s.IsNtfs || s.IsWinXP) || s.VmStage == 2 || s.VmStage == 3) return;
  for (int sweep = 0; sweep < 64 && !s.Errors.CancelRequested; ++sweep) {
    std::vector<engine::ClusterFilePair> folders;
    for (std::int32_t i = 1; i <= s.FileTableCount && AsIndex(i) < s.FileTable.size(); ++i) {
      const engine::FileEntry& e = s.File(i);
      if ((e.Flags & 0xF1000000u) == 0x30000000u && e.FirstCluster != 0) folders.push_back({e.FirstCluster, i});
    }
    std::sort(folders.begin(), folders.end(),
              [](const engine::ClusterFilePair& a, const engine::ClusterFilePair& b) { return a.Cluster < b.Cluster; });
    const std::int32_t moved0 = s.MovedCount;
    bool touched = false;
    for (const engine::ClusterFilePair& f : folders) {
      if (s.Errors.CancelRequested) break;
      touched = true;
      if (!s.IsNtfs && MoveFatFolderWhole(ctx, f.FileIndex)) continue;
      CompactInPlace(ctx, n, f.FileIndex);
      if ((s.File(f.FileIndex).Flags & engine::KeepInPlace) != 0) {
        RunList runs;
        OpenAndGetFileRuns(s, n, f.FileIndex, engine::FilePathOf(s, f.FileIndex), runs);
        engine::ShowRuns(s, runs, engine::CellKind::Fixed);
      }
    }
    if (!touched) break;
    if (s.HeldFreeCount > 0) {
      while (!s.HeldFree.empty()) {
        const engine::HeldFreeRecord r = s.HeldFree.front();
        s.HeldFree.erase(s.HeldFree.begin());
        engine::ReleaseHeld(s, r.Length, r.Start);
      }
      s.HeldFreeCount = 0;
      continue;
    }
    if (s.MovedCount == moved0) break;
  }
  if (s.Errors.ErrorOccurred) ErrTrap(s.Errors, "DFL", 0);
}

void ClearMftZone(DefragContext& ctx, NtfsState& n) {
  EngineState& s = ctx.s;
  if (s.MftZoneLength <= 0) return;
  std::vector<engine::ClusterFilePair> inZone;
  for (std::int32_t i = 1; i <= s.FileTableCount && AsIndex(i) < s.FileTable.size(); ++i) {
    const engine::FileEntry& e = s.File(i);
    if (e.FirstCluster == 0 || (e.Flags & s.NoMoveMask) != 0) continue;
    const std::int64_t end = static_cast<std::int64_t>(e.FirstCluster) + engine::ClustersOf(s, i);
    // The zone is half-open: a file that starts at its end lies outside it.
    if (e.FirstCluster < s.MftZoneEnd && end > s.MftZoneStart) inZone.push_back({e.FirstCluster, i});
  }
  std::sort(inZone.begin(), inZone.end(),
            [](const engine::ClusterFilePair& a, const engine::ClusterFilePair& b) { return a.Cluster < b.Cluster; });
  for (const engine::ClusterFilePair& f : inZone) {
    if (s.Errors.CancelRequested) break;
    RunList runs;
    if (OpenAndGetFileRuns(s, n, f.FileIndex, engine::FilePathOf(s, f.FileIndex), runs) <= 0) continue;
    const std::int32_t need = engine::ClustersOf(s, f.FileIndex);
    const std::int32_t slot = engine::FindRunForFile(s, s.FreeFirst, need);
    if (slot == 0) continue;
    if (!engine::MoveFile(ctx, f.FileIndex, s.FreeStart[AsIndex(slot)], s.IsNt4Or2000)) continue;
    // The zone part of the old runs is shown as zone again.
    for (std::size_t r = 0; r < runs.Count(); ++r) {
      const std::int64_t end = static_cast<std::int64_t>(runs.Starts[r]) + runs.Lengths[r];
      if (runs.Starts[r] < s.MftZoneEnd && end > s.MftZoneEnd) {
        RunList zonePart;
        zonePart.Add(runs.Starts[r], s.MftZoneEnd - runs.Starts[r]);
        engine::ShowRuns(s, zonePart, engine::CellKind::Mft);
      }
    }
  }
}

void LendMftZone(DefragContext& ctx, NtfsState& n) {
  EngineState& s = ctx.s;
  n.AvoidMftZone = false;
  RefreshFreeSpace(s, n);
  for (std::int32_t k = std::max(s.FreeFirst, 1); k <= s.FreeLast && AsIndex(k) < s.FreeLength.size(); ++k) {
    if (s.FreeLength[AsIndex(k)] <= 0) continue;
    if (k == s.FreeLast || s.FreeStart[AsIndex(k) + 1] > s.MftZoneEnd) {
      KeepTail(s, k, s.SmallestUnplaced);
      break;
    }
  }
  if (engine::DefragFiles(ctx, false, false) && !s.Errors.CancelRequested) {
    n.AvoidMftZone = true;
    RefreshFreeSpace(s, n);
    engine::PackLoop(ctx, 0, true, false);
  }
  n.AvoidMftZone = true;
  RefreshFreeSpace(s, n);
}

void WaitForHeldFree(DefragContext& ctx, NtfsState& /*n*/) {
  EngineState& s = ctx.s;
  if (s.HeldFreeCount == 0) return;
  engine::EngineUi& ui = engine::UiOf(s);
  ui.SetProgressValues(std::to_string(s.MovedCount), "");
  ui.SetProgressPhase("Refreshing", "Moved:", "Gaps:");
  platform::Clock& clock = engine::ClockOf(s);
  // Held runs come free after a fixed age, so the wait is bounded by it;
  // the guard only protects against a clock that stands still.
  const std::uint64_t giveUpAt = clock.TickMs() + engine::kHeldFreeAgeMs * 4;
  while (!s.HeldFree.empty() && !s.Errors.CancelRequested && clock.TickMs() <= giveUpAt) {
    engine::ReleaseExpiredHeld(s, clock.TickMs(), std::numeric_limits<std::int32_t>::min());
    if (s.HeldFree.empty()) break;
    clock.SleepMs(250);
    ui.ServiceUi();
  }
  ui.SetProgressPhase("Defragmenting", "Moved:", "Gaps:");
}

void MftZoneSteps(DefragContext& ctx, NtfsState& n) {
  EngineState& s = ctx.s;
  if (!s.IsNtfs || !s.IsWinXP) return;
  const std::int32_t movedBefore = s.MovedCount;
  if (!s.Errors.CancelRequested) ClearMftZone(ctx, n);
  if (!s.Errors.CancelRequested) CompactMft(ctx, n);
  if (s.FragmentedLeft > 0) {
    if (!s.Errors.CancelRequested) LendMftZone(ctx, n);
    if (!s.Errors.CancelRequested) ClearMftZone(ctx, n);
    if (!s.Errors.CancelRequested) CompactMft(ctx, n);
  }
  // Gathering the MFT, and the files moved out of its way, leave holes
  // behind the packed data: pack once more, or only the next pass would.
  if (s.MovedCount != movedBefore && !s.Errors.CancelRequested) engine::PackLoop(ctx, 0, true, false);
}

}  // namespace zarnix::ntfs
