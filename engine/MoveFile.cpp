#include "engine/MoveFile.h"

#include <algorithm>

#include "engine/FreeSegments.h"
#include "engine/IndexCast.h"
#include "engine/MapModel.h"
#include "engine/MoveLog.h"
#include "engine/StartLists.h"
#include "engine/VolumePass.h"
#include "platform/Clock.h"

namespace zarnix::engine {

namespace {

// How long TakeFreeRun waits for held-back runs to come free.
constexpr std::uint64_t kHeldWaitMs = kHeldFreeAgeMs + 1000;

bool IsOwnAllocation(const EngineState& s, std::int32_t file, std::int32_t start, std::int32_t length) {
  if (file <= 0 || file > s.FileTableCount || s.File(file).FirstCluster != start) return false;
  // The file's chain must run through start .. start + length - 1 in order.
  for (std::int32_t i = 0; i < length; ++i) {
    const std::int64_t c = static_cast<std::int64_t>(start) + i;
    if (c < 2 || c >= static_cast<std::int64_t>(s.FatTable.size())) return false;
    const std::int32_t next = FatValue(s.FatTable[AsIndex(static_cast<std::int32_t>(c))]);
    if (i + 1 < length ? next != c + 1 : !IsEndFatValue(next)) return false;
  }
  return true;
}

// Files above this many clusters are named in the progress panel while they move.
constexpr std::int32_t kNamedMoveClusters = 2048;

}  // namespace

void ResetPlacementState(DefragContext& ctx) {
  ctx.p = PlacementState{};
  ctx.p.RecentFailures.assign(AsIndex(std::max(ctx.s.FileTableCount, 0)) + 1, 0);
  const std::uint64_t now = ClockOf(ctx.s).TickMs();
  ctx.p.ProgressTick = now;
  ctx.p.PurgeTick = now;
}

void SetPhase(DefragContext& ctx, const std::string& caption) {
  EngineUi& ui = UiOf(ctx.s);
  ui.SetProgressPhase(caption, "Moved:", "Gaps:");
  const std::int32_t gaps = ctx.s.FreeLast - ctx.s.FreeFirst;
  ui.SetProgressValues(std::to_string(ctx.s.MovedCount), ctx.s.FreeLast > 0 ? std::to_string(gaps) : "");
  ui.ShowFragmentsLeft(ctx.s.FragmentedLeft);
}

void ProgressTick(DefragContext& ctx, bool purge) {
  EngineState& s = ctx.s;
  const std::uint64_t now = ClockOf(s).TickMs();
  if (now - ctx.p.ProgressTick > 224) {
    ctx.p.ProgressTick = now;
    UiOf(s).SetProgressValues(std::to_string(s.MovedCount),
                              std::to_string(s.HeldFreeCount + s.FreeLast - s.FreeFirst));
    UiOf(s).ServiceUi();
  }
  if (now - ctx.p.PurgeTick > 999) {
    ctx.p.PurgeTick = now;
    if (purge && s.HeldFreeCount > 0 && ReleaseExpiredHeld(s, now, ctx.p.PackPosition)) {
      ctx.p.RescanGaps = true;
    }
  }
}

void UpdateFragCounters(EngineState& s, std::uint32_t flags, std::int32_t delta, std::int32_t clusters) {
  std::uint32_t countedMask = s.NoMoveMask;
  if ((flags & Folder) != 0 && s.IsWinNT && !s.IsNtfs) {
    s.FragmentedFolders += delta;
    countedMask = 0xC0000000u;
  } else {
    s.FragmentedLeft += delta;
    if (delta > 0 && clusters > 0 && clusters < s.SmallestUnplaced) {
      s.SmallestUnplaced = clusters;
      for (std::int32_t k = std::max(s.FreeFirst, 1); k <= s.FreeLast && AsIndex(k) < s.FreeLength.size(); ++k) {
        if (s.FreeLength[AsIndex(k)] >= clusters) {
          s.RetryDefrag = true;
          break;
        }
      }
    }
  }
  if (delta < 0 && clusters != 0 && (flags & countedMask) != 0) s.FragmentedFixed += 1;
  s.FragmentedLeft = std::max(s.FragmentedLeft, 0);
  ShowFragmentsLeft(s);
}

void MarkKeepInPlace(EngineState& s, std::int32_t file, const std::string& path) {
  if (!s.MovePhaseActive || file <= 0 || file > s.FileTableCount) return;
  NoteFileChanged(s, file);
  FileEntry& f = s.File(file);
  if ((f.Flags & Unmovable) == 0 && !IsPagingFileFlags(f.Flags)) {
    if ((f.Flags & Fragmented) != 0) {
      // A given-up fragmented file stays fragmented: it is counted as fixed,
      // which needs its real size (a zero count would not be counted).
      UpdateFragCounters(s, f.Flags | KeepInPlace, -1, std::max(ClustersOf(s, file), 1));
    }
    const bool nt9xFolder = (f.Flags & Folder) != 0 && s.IsWinNT && !s.IsNtfs;
    if (!path.empty() && static_cast<std::uint8_t>(path[0]) != 0xE5 && f.FirstCluster != 0 && !nt9xFolder) {
      ListFile(s, path, file, '1');
    }
  }
  f.Flags = (f.Flags & ~Excluded) | KeepInPlace;
}

std::string MovedFilePath(DefragContext& ctx, std::int32_t file) {
  const FileEntry& f = ctx.s.File(file);
  return FolderPath(ctx.s, ParentFolderOf(f.Flags)) + "\\" + ctx.backend.EntryName(file);
}

bool TakeFreeRun(DefragContext& ctx, std::int32_t start, std::int32_t length, std::int32_t file) {
  EngineState& s = ctx.s;
  if (RemoveFreeRange(s, start, length)) return true;
  // The run may already be the file's own (the list never listed it).
  if (IsOwnAllocation(s, file, start, length)) return true;
  // Runs held back after earlier moves may hold it; wait for them only when
  // some are held, and never longer than they can be held.
  if (s.HeldFreeCount > 0) {
    platform::Clock& clock = ClockOf(s);
    const std::int32_t before = s.HeldFreeCount;
    const std::uint64_t until = clock.TickMs() + kHeldWaitMs;
    while (s.HeldFreeCount == before && clock.TickMs() < until && !s.Errors.CancelRequested) {
      clock.SleepMs(250);
      ctx.p.PurgeTick = 0;
      ProgressTick(ctx, true);
    }
  }
  ctx.backend.RebuildFreeSegments();
  if (RemoveFreeRange(s, start, length)) return true;
  // The allocation table says the run is in use (it now holds the moved
  // file): the rebuilt list is right as it stands.
  bool anyFree = false;
  for (std::int32_t i = 0; i < length && !anyFree; ++i) anyFree = ctx.backend.ClusterIsFree(start + i);
  if (!anyFree) return true;
  ErrTrap(s.Errors, "MOB", 5);
  return false;
}

bool MoveFile(DefragContext& ctx, std::int32_t file, std::int32_t target, bool holdFreed) {
  EngineState& s = ctx.s;
  if (file <= 0 || file > s.FileTableCount) return false;
  NoteFileChanged(s, file);
  FileEntry& f = s.File(file);
  const std::int32_t clusters = ClustersOf(s, file);
  UiOf(s).SetProgressValues(std::to_string(s.MovedCount), std::to_string(clusters));
  // Small files pass too quickly to be read in the panel.
  const std::string path = FilePathOf(s, file);
  UiOf(s).ShowMovingFile(clusters > kNamedMoveClusters ? path : "...", path);
  s.SourceRuns.Clear();
  bool ok = f.FirstCluster != 0 && clusters > 0 && ctx.backend.ReadRuns(file, s.SourceRuns) &&
            s.SourceRuns.Count() > 0;
  if (!ok && f.FirstCluster == 0) {
    // A file without clusters cannot be moved; it is given up below.
  }
  RunList targetRun;
  targetRun.Add(target, clusters);
  if (ok) {
    ShowRuns(s, s.SourceRuns, CellKind::Moving);
    ShowRuns(s, targetRun, CellKind::To);
    UiOf(s).RefreshMap();
    ok = ctx.backend.BeforeMove() && !s.Errors.CancelRequested;
    ok = ok && ctx.backend.MoveData(file, target, clusters);
  }
  if (ok) {
    if (!TakeFreeRun(ctx, target, clusters, file)) {
      ok = false;
    } else {
      if (holdFreed) {
        HoldFreed(s, s.SourceRuns, ClockOf(s).TickMs());
      } else {
        for (std::size_t i = 0; i < s.SourceRuns.Count(); ++i) {
          InsertFreeRun(s, s.SourceRuns.Starts[i], s.SourceRuns.Lengths[i]);
        }
      }
      MarkRunsFreed(s, s.SourceRuns);
      MarkRunsFilled(s, targetRun);
      if ((f.Flags & Fragmented) != 0) {
        f.Flags &= ~Fragmented;
        UpdateFragCounters(s, f.Flags, -1, clusters);
      }
      f.Flags &= ~Excluded;
      s.MovedCount += 1;
      UiOf(s).FileMoved(file);
      ctx.p.TotalMovedClusters += clusters;
      if (ctx.p.MoveLogActive) RecordMove(s, target, file);
      if (AsIndex(file) < ctx.p.RecentFailures.size()) ctx.p.RecentFailures[AsIndex(file)] = 0;
    }
  }
  if (!ok) {
    if (s.SourceRuns.Count() > 0) {
      RestoreRuns(s, s.SourceRuns);
      RestoreRuns(s, targetRun);
    }
    s.MoveAttempts += 1;
    const bool hasClusters = f.FirstCluster != 0;
    bool giveUp = !hasClusters && !HasTopBit(f.Flags);
    if (hasClusters) {
      if (AsIndex(file) >= ctx.p.RecentFailures.size()) ctx.p.RecentFailures.resize(AsIndex(file) + 1, 0);
      std::uint8_t& failures = ctx.p.RecentFailures[AsIndex(file)];
      failures = static_cast<std::uint8_t>(std::min(failures + 1, 2));
      giveUp = failures >= 2;
    }
    if (giveUp) {
      MarkKeepInPlace(s, file, MovedFilePath(ctx, file));
      if (s.SourceRuns.Count() > 0) ShowRuns(s, s.SourceRuns, CellKind::Fixed);
    }
  }
  ProgressTick(ctx, true);
  s.SourceRuns.Clear();
  return ok;
}

}  // namespace zarnix::engine
