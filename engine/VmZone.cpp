#include "engine/VmZone.h"

#include <algorithm>

#include "engine/DefragPass.h"
#include "engine/FreeSegments.h"
#include "engine/MoveFile.h"
#include "engine/MoveLog.h"
#include "engine/SizeClass.h"
#include "engine/StartLists.h"
#include "engine/IndexCast.h"

namespace zarnix::engine {
namespace {

bool Cancelled(const DefragContext& ctx) { return ctx.s.Errors.CancelRequested; }

bool SlotUsable(const EngineState& s, std::int32_t k) {
  return k >= 1 && k <= s.FreeLast && AsIndex(k) < s.FreeLength.size() && s.FreeLength[AsIndex(k)] > 0;
}

std::int64_t SlotEnd(const EngineState& s, std::int32_t k) {
  return static_cast<std::int64_t>(s.FreeStart[AsIndex(k)]) + s.FreeLength[AsIndex(k)];
}

bool Overlaps(std::int64_t start, std::int64_t length, std::int64_t zoneStart, std::int64_t zoneEnd) {
  return length > 0 && start < zoneEnd && start + length > zoneStart;
}

bool RunsOverlapZone(const EngineState& s, const RunList& runs) {
  for (std::size_t i = 0; i < runs.Count(); ++i) {
    if (Overlaps(runs.Starts[i], runs.Lengths[i], s.ReservedZoneStart, s.ReservedZoneEnd)) return true;
  }
  return false;
}

void NoSpace(EngineState& s) {
  s.Errors.NoSpace = true;
  s.Errors.CancelRequested = true;
}

void SetZone(EngineState& s, std::int64_t start, std::int64_t end) {
  s.ReservedZoneStart = static_cast<std::int32_t>(std::clamp<std::int64_t>(start, 0, kMaxInt32));
  s.ReservedZoneEnd = static_cast<std::int32_t>(std::clamp<std::int64_t>(end, 0, kMaxInt32));
  s.Vm.ReservedZoneStart = s.ReservedZoneStart;
  s.Vm.ReservedZoneEnd = s.ReservedZoneEnd;
}

// The FAT32 root folder's chain as (start, length) runs, bounded by the
// cluster count; empty when the table is not loaded.
std::vector<std::pair<std::int32_t, std::int32_t>> RootFolderRuns(const EngineState& s) {
  std::vector<std::pair<std::int32_t, std::int32_t>> runs;
  std::int64_t c = s.RootCluster;
  for (std::int64_t steps = 0; c >= 2 && c <= s.LastCluster && AsIndex(c) < s.FatTable.size() && steps <= s.ClusterCount;
       ++steps) {
    if (!runs.empty() && runs.back().first + runs.back().second == c) {
      runs.back().second += 1;
    } else {
      runs.emplace_back(static_cast<std::int32_t>(c), 1);
    }
    const std::int32_t next = s.FatTable[AsIndex(c)];
    if (IsFreeFatValue(next) || IsEndFatValue(next) || IsReservedFatValue(next)) break;
    c = FatValue(next);
  }
  return runs;
}

// Every run that cannot move: the file system's own, and those of the files
// NoMoveMask keeps in place, except the paging files and the hibernation
// file, which the setup itself deals with.
void CollectFixedRuns(DefragContext& ctx) {
  EngineState& s = ctx.s;
  auto& fixed = ctx.zone.FixedRuns;
  fixed.clear();
  if (ctx.vm != nullptr) {
    for (const RunList& runs : ctx.vm->SpecialFixedRuns()) {
      for (std::size_t i = 0; i < runs.Count(); ++i) {
        if (runs.Lengths[i] > 0) fixed.emplace_back(runs.Starts[i], runs.Lengths[i]);
      }
    }
  }
  RunList runs;
  if (s.IsFat32) {
    // The FAT32 root folder never moves; its chain is read from the table
    // (the movers know no file 0).
    for (const auto& run : RootFolderRuns(s)) fixed.push_back(run);
  }
  for (std::int32_t i = 1; i <= s.FileTableCount && AsIndex(i) < s.FileTable.size(); ++i) {
    const FileEntry& e = s.FileTable[AsIndex(i)];
    if ((e.Flags & ZoneFixedMask(s)) == 0 || e.FirstCluster == 0) continue;
    if ((i == s.HiberfileIndex || i == s.PagingFileIndex || i == s.NewPagingFileIndex)) continue;
    runs.Clear();
    if (!ctx.backend.ReadRuns(i, runs)) continue;
    for (std::size_t r = 0; r < runs.Count(); ++r) {
      if (runs.Lengths[r] > 0) fixed.emplace_back(runs.Starts[r], runs.Lengths[r]);
    }
  }
  std::sort(fixed.begin(), fixed.end());
}

// Slides the zone upward past every fixed run it meets: the zone starts
// again just past the run. (The free-space list's shift rule would let a
// short run stay inside a grown zone, which leaves the new paging file in
// two pieces around a cluster nothing can move.)
bool SlideUp(DefragContext& ctx) {
  EngineState& s = ctx.s;
  const std::int64_t size = static_cast<std::int64_t>(s.ReservedZoneEnd) - s.ReservedZoneStart;
  for (const auto& [start, length] : ctx.zone.FixedRuns) {
    if (!Overlaps(start, length, s.ReservedZoneStart, s.ReservedZoneEnd)) continue;
    const std::int64_t begin = static_cast<std::int64_t>(start) + length;
    SetZone(s, begin, begin + size);
    if (s.ReservedZoneEnd > static_cast<std::int64_t>(s.LastCluster) + 1) return false;
  }
  return static_cast<std::int64_t>(s.ReservedZoneEnd) <= static_cast<std::int64_t>(s.LastCluster) + 1;
}

// Slides the zone downward (it ends at the MFT zone) past the fixed runs,
// from the last one down: it then ends where the run begins. False when it
// would start in the first 32 MB.
bool SlideDown(DefragContext& ctx) {
  EngineState& s = ctx.s;
  const std::int64_t floor = 32 * ClustersPerMB(s);
  const std::int64_t size = static_cast<std::int64_t>(s.ReservedZoneEnd) - s.ReservedZoneStart;
  auto& fixed = ctx.zone.FixedRuns;
  for (auto it = fixed.rbegin(); it != fixed.rend(); ++it) {
    if (!Overlaps(it->first, it->second, s.ReservedZoneStart, s.ReservedZoneEnd)) continue;
    if (it->first - size < floor) return false;
    SetZone(s, it->first - size, it->first);
  }
  return s.ReservedZoneStart >= floor;
}

bool IsFreeForScore(DefragContext& ctx, std::int64_t c) {
  if (c < 2 || c > ctx.s.LastCluster) return false;
  return ctx.backend.ClusterIsFree(static_cast<std::int32_t>(c));
}

}  // namespace

std::uint32_t ZoneFixedMask(const EngineState& s) { return s.NoMoveMask & ~Excluded; }

std::int64_t ClustersPerMB(const EngineState& s) {
  return std::max<std::int64_t>(1, (std::int64_t{1} << 20) / std::max(s.BytesPerCluster, 1));
}

bool ReserveZone(DefragContext& ctx, bool margin, bool allowAboveMft) {
  EngineState& s = ctx.s;
  SetPhase(ctx, "Reallocating space");
  const std::int64_t perMb = ClustersPerMB(s);
  std::int64_t size = s.Vm.NewPagingMB * perMb;
  if (margin) size += (ctx.zone.ZoneExtraMB + 2) * perMb;
  if (s.Vm.NewPagingMB <= 0 || size > s.ClusterCount) {
    NoSpace(s);
    return false;
  }
  CollectFixedRuns(ctx);
  const bool aboveMft = !s.IsNtfs || s.MftZoneStart < s.ReservedZoneEnd;
  bool ok = false;
  if (aboveMft) {
    const std::int64_t start = s.IsNtfs ? s.MftZoneEnd : 2;
    SetZone(s, start, start + size);
    ok = SlideUp(ctx);
  } else {
    SetZone(s, static_cast<std::int64_t>(s.MftZoneStart) - size, s.MftZoneStart);
    ok = SlideDown(ctx);
    if (!ok && allowAboveMft) {
      // No room below the MFT zone: the zone goes just above it, and is
      // slid past what lies there like any zone above the MFT zone.
      SetZone(s, s.MftZoneEnd, static_cast<std::int64_t>(s.MftZoneEnd) + size);
      ok = SlideUp(ctx);
    }
  }
  if (!ok) NoSpace(s);
  return ok && !Cancelled(ctx);
}

std::int32_t AllocateInZone(DefragContext& ctx, const std::string& name, std::int64_t maxClusters,
                            std::int64_t& placed) {
  EngineState& s = ctx.s;
  placed = 0;
  if (ctx.vm == nullptr || s.ReservedZoneEnd <= s.ReservedZoneStart) return 0;
  // What the file held is given back first, so the zone's free space is
  // whole again and the file gets it in one piece.
  if (!ctx.vm->EmptyFile(name)) {
    if (s.Errors.ErrorText.empty()) s.Errors.ErrorText = "The file cannot be opened.";
    ErrTrap(s.Errors, "FLS", 0);
    return 0;
  }
  std::int64_t first = -1;
  std::int64_t total = 0;
  for (std::int32_t k = std::max(s.FreeFirst, 1); k <= s.FreeLast && total < maxClusters; ++k) {
    if (!SlotUsable(s, k)) continue;
    std::int64_t start = s.FreeStart[AsIndex(k)];
    std::int64_t end = SlotEnd(s, k);
    if (end <= s.ReservedZoneStart) continue;
    if (start >= s.ReservedZoneEnd) break;
    start = std::max<std::int64_t>(start, s.ReservedZoneStart);
    end = std::min<std::int64_t>(end, s.ReservedZoneEnd);
    if (first < 0) first = start;
    total += end - start;
  }
  total = std::min(total, maxClusters);
  if (first < 0 || total <= 0) return 0;
  placed = ctx.vm->AllocateRange(name, static_cast<std::int32_t>(first), total);
  return placed > 0 ? static_cast<std::int32_t>(first) : 0;
}

bool AllocateNewPagingFile(DefragContext& ctx, std::int64_t maxClusters) {
  EngineState& s = ctx.s;
  SetPhase(ctx, "Reallocating space");
  const std::int32_t idx = s.NewPagingFileIndex;
  if (idx <= 0 || idx > s.FileTableCount || ctx.vm == nullptr) return false;
  ctx.vm->RefreshFreeSpace();
  std::int64_t placed = 0;
  const std::int32_t first = AllocateInZone(ctx, kNewPagingFileName, maxClusters, placed);
  FileEntry& e = s.FileTable[AsIndex(idx)];
  e.FirstCluster = first;
  e.SizeSectors = static_cast<std::int32_t>(std::min<std::int64_t>(placed * s.SectorsPerCluster, kMaxInt32));
  s.NewPagingFileCluster = first;
  if (s.Errors.ErrorOccurred) AddErrorSource(s.Errors, "RCNPF");
  return first != 0;
}

bool PlaceZone(DefragContext& ctx, bool margin, bool allowAboveMft) {
  if (!ReserveZone(ctx, margin, allowAboveMft)) return false;
  AllocateNewPagingFile(ctx, kMaxInt32);
  return !Cancelled(ctx) && !ctx.s.Errors.ErrorOccurred;
}

std::int32_t ListZoneFiles(DefragContext& ctx, std::uint32_t mask, std::uint32_t value) {
  EngineState& s = ctx.s;
  EngineUi& ui = UiOf(s);
  ui.SetProgressPhase("Checking", "Progress:", "");
  BuildMovableByMask(s, mask, value);
  std::vector<ClusterFilePair> inZone;
  RunList runs;
  const std::size_t count = s.MovableByStart.size();
  for (std::size_t i = 0; i < count; ++i) {
    if ((i & 4095) == 0) {
      ui.SetProgressValues(std::to_string(count > 0 ? i * 100 / count : 100) + "%", "");
      ui.ServiceUi();
      if (Cancelled(ctx)) break;
    }
    const ClusterFilePair pair = s.MovableByStart[i];
    if (pair.FileIndex == s.NewPagingFileIndex || pair.FileIndex == s.PagingFileIndex) continue;
    runs.Clear();
    if (!ctx.backend.ReadRuns(pair.FileIndex, runs)) continue;
    if (RunsOverlapZone(s, runs)) inZone.push_back(pair);
  }
  s.MovableByStart = std::move(inZone);
  BuildSizeClasses(s);
  return static_cast<std::int32_t>(s.MovableByStart.size());
}

std::int32_t ChooseAnyFiller(DefragContext& ctx, std::int32_t gapStart, std::int32_t gapLength) {
  EngineState& s = ctx.s;
  const std::int64_t fitSectors = static_cast<std::int64_t>(gapLength) * s.SectorsPerCluster;
  const std::int64_t gapEnd = static_cast<std::int64_t>(gapStart) + gapLength;
  for (std::int32_t cls = SizeClassFor(s, gapLength); cls >= 1; --cls) {
    std::int32_t largest = 0, largestPred = 0, pred = 0;
    std::int32_t f = s.SizeClassHead[AsIndex(cls)];
    for (std::int32_t steps = 0; f != 0 && steps <= s.FileTableCount; ++steps) {
      const std::int32_t next = AsIndex(f) < s.SizeClassNext.size() ? s.SizeClassNext[AsIndex(f)] : 0;
      const FileEntry& e = s.FileTable[AsIndex(f)];
      if (e.SizeSectors <= fitSectors && !HasTopBit(e.Flags)) {
        const std::int64_t start = e.FirstCluster;
        int score = 0;
        if (IsFreeForScore(ctx, start - 1) && start > gapEnd) ++score;
        if (IsFreeForScore(ctx, start + ClustersOf(s, f))) ++score;
        if (score > 0) {
          UnlinkFromClass(s, cls, f, pred);
          return f;
        }
        if (largest == 0 || e.SizeSectors > s.FileTable[AsIndex(largest)].SizeSectors) {
          largest = f;
          largestPred = pred;
        }
      }
      pred = f;
      f = next;
    }
    if (largest != 0) {
      UnlinkFromClass(s, cls, largest, largestPred);
      return largest;
    }
  }
  return 0;
}

bool EvacuateZone(DefragContext& ctx, std::int32_t limit) {
  EngineState& s = ctx.s;
  SetPhase(ctx, "Moving files");
  ResetMoveLog(s);
  ctx.p.MoveLogActive = false;
  std::int64_t target = static_cast<std::int64_t>(s.MovableByStart.size()) + s.MovedCount;
  std::int32_t k = s.FreeFirst;
  // Each round moves a file, gives one up, or steps to the next slot; a
  // file is taken from its class when chosen, so this ends.
  const std::int64_t maxRounds = 4 * (static_cast<std::int64_t>(s.FreeLast) + s.FileTableCount + 16);
  for (std::int64_t round = 0; s.MovedCount < target && round < maxRounds; ++round) {
    if (Cancelled(ctx)) return false;
    k = std::max(k, 1);
    while (k <= s.FreeLast &&
           (!SlotUsable(s, k) || s.FreeLength[AsIndex(k)] <= s.SkipGapsUpTo || SlotEnd(s, k) <= limit)) {
      ++k;
    }
    if (k > s.FreeLast) return false;
    const std::int64_t start = std::max<std::int64_t>(s.FreeStart[AsIndex(k)], limit);
    const std::int64_t length = SlotEnd(s, k) - start;
    const std::int32_t file =
        ChooseAnyFiller(ctx, static_cast<std::int32_t>(start), static_cast<std::int32_t>(length));
    if (file == 0) {
      ++k;
      continue;
    }
    if (MoveFile(ctx, file, static_cast<std::int32_t>(start), s.IsNt4Or2000)) {
      k = s.FreeFirst;
    } else {
      target -= 1;
    }
  }
  return s.MovedCount >= target;
}

bool PackBelow(DefragContext& ctx, std::int32_t limit) {
  EngineState& s = ctx.s;
  BuildMovableByMask(s, (s.NoMoveMask & ~Excluded) | BootFile, BootFile);
  if (s.MovableByStart.empty()) return true;
  const std::int32_t smallest = s.SmallestUnplaced;
  s.SmallestUnplaced = kNoneUnplaced;
  PackFrom(ctx, 0, limit, 0, false, true);
  s.SmallestUnplaced = smallest;
  return true;
}

bool ClearZone(DefragContext& ctx) {
  EngineState& s = ctx.s;
  if (!PlaceZone(ctx, false, false)) return false;
  SetPhase(ctx, "Moving files");
  if (SlotUsable(s, s.FreeFirst) && s.FreeStart[AsIndex(s.FreeFirst)] < s.ReservedZoneStart) {
    PackBelow(ctx, s.ReservedZoneStart);
  }
  if (ListZoneFiles(ctx, s.NoMoveMask & ~Excluded, 0) > 0) EvacuateZone(ctx, s.ReservedZoneEnd + 2);
  for (int round = 0; round < 64 && !Cancelled(ctx); ++round) {
    const std::int32_t moved0 = s.MovedCount;
    PackBelow(ctx, s.ReservedZoneEnd + 2);
    if (s.HeldFreeCount > 0) {
      ProgressTick(ctx, true);
      continue;
    }
    if (s.MovedCount != moved0) continue;
    if (!PlaceZone(ctx, true, false)) return false;
    if (!SlotUsable(s, s.FreeFirst) || s.FreeStart[AsIndex(s.FreeFirst)] >= s.ReservedZoneStart) return true;
    BuildMovableByMask(s, s.NoMoveMask | BootFile, 0);
    for (int pass = 0; pass < 16 && !Cancelled(ctx); ++pass) {
      const std::int32_t before = s.MovedCount;
      PackFrom(ctx, 0, s.ReservedZoneStart, 0, false, true);
      if (s.MovedCount == before) break;
      BuildMovableByMask(s, s.NoMoveMask | BootFile, 0);
    }
    return true;
  }
  return !Cancelled(ctx);
}

// A fragmented file larger than every free run beyond the zone never
// leaves it whole. Held back as fragmented, its pieces would then count as
// fixed and slide the zone past them, off the end of the volume: where the
// file system can, its pieces in the zone leave one by one instead.
// Returns how many files left the zone so.
std::int32_t VacateFragmentedZoneFiles(DefragContext& ctx) {
  EngineState& s = ctx.s;
  if (ctx.vm == nullptr || ListZoneFiles(ctx, s.NoMoveMask | BootFile, 0) == 0) return 0;
  std::vector<std::int32_t> files;
  for (const ClusterFilePair& pair : s.MovableByStart) {
    if ((s.FileTable[AsIndex(pair.FileIndex)].Flags & Fragmented) != 0) files.push_back(pair.FileIndex);
  }
  std::int32_t vacated = 0;
  for (const std::int32_t file : files) {
    if (Cancelled(ctx)) break;
    if (ctx.vm->VacateZonePieces(file)) ++vacated;
  }
  return vacated;
}

void PagingPass(DefragContext& ctx) {
  EngineState& s = ctx.s;
  if (ClearZone(ctx)) {
    bool fragmentedHeld = false;
    for (int round = 0; round < 32 && !Cancelled(ctx); ++round) {
      if (ListZoneFiles(ctx, s.NoMoveMask | BootFile, 0) == 0) break;
      const std::int32_t moved0 = s.MovedCount;
      if (EvacuateZone(ctx, s.ReservedZoneEnd)) break;
      if (Cancelled(ctx)) break;
      if (s.MovedCount != moved0 && !PlaceZone(ctx, true, false)) break;
      s.NoMoveMask &= ~Excluded;
      SetPhase(ctx, "Defragmenting");
      DefragFiles(ctx, false, false);
      PackLoop(ctx, s.ReservedZoneEnd, false, false);
      if (s.MovedCount != moved0) continue;
      if (VacateFragmentedZoneFiles(ctx) > 0) continue;
      if (s.FragmentedLeft > 0 && (s.NoMoveMask & Fragmented) == 0 && !fragmentedHeld) {
        s.NoMoveMask |= Fragmented;
        fragmentedHeld = true;
        continue;
      }
      break;
    }
    if (!Cancelled(ctx) && PlaceZone(ctx, false, false)) {
      for (int round = 0; round < 64 && !Cancelled(ctx); ++round) {
        BuildMovableByMask(s, s.NoMoveMask | BootFile, BootFile);
        if (s.MovableByStart.empty()) break;
        const std::int32_t moved0 = s.MovedCount;
        SetPhase(ctx, "Packing");
        PackFrom(ctx, s.ReservedZoneEnd, kMaxInt32, 0, false, true);
        if (s.MovedCount == moved0 && s.HeldFreeCount == 0) break;
        if (s.HeldFreeCount > 0) ProgressTick(ctx, true);
      }
    }
  }
  if (s.Errors.ErrorOccurred) AddErrorSource(s.Errors, "SP2");
}

}  // namespace zarnix::engine
