#include "engine/DefragPass.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/FreeSegments.h"
#include "engine/HoleSlide.h"
#include "engine/IndexCast.h"
#include "engine/MapModel.h"
#include "engine/MoveFile.h"
#include "engine/MoveLog.h"
#include "engine/OpenRun.h"
#include "engine/PlannedPlacement.h"
#include "engine/SizeClass.h"
#include "engine/StartLists.h"
#include "engine/VmStageFlow.h"
#include "engine/VolumePass.h"
#include "platform/Clock.h"

namespace zarnix::engine {

namespace {

constexpr std::int32_t kNone = kNoneUnplaced;  // 0FFFFFFFh

bool Cancelled(const DefragContext& ctx) { return ctx.s.Errors.CancelRequested; }

bool Blocked(const EngineState& s, std::int32_t file) { return (s.File(file).Flags & s.NoMoveMask) != 0; }

std::int64_t EndOf(const EngineState& s, std::int32_t slot) {
  return static_cast<std::int64_t>(s.FreeStart[AsIndex(slot)]) + s.FreeLength[AsIndex(slot)];
}

bool SlotUsable(const EngineState& s, std::int32_t slot) {
  return slot >= 1 && slot <= s.FreeLast && AsIndex(slot) < s.FreeLength.size() && s.FreeLength[AsIndex(slot)] > 0;
}

// The non-hole slot whose run starts exactly at start, or 0.
std::int32_t SlotStartingAt(const EngineState& s, std::int32_t start) {
  const std::int32_t k = FindFreeAtOrAfter(s, start);
  return SlotUsable(s, k) && s.FreeStart[AsIndex(k)] == start ? k : 0;
}

// The first non-hole slot after slot k, or 0.
std::int32_t NextSlot(const EngineState& s, std::int32_t k) {
  const std::int32_t next = s.FreeIndex.FirstAtLeast(k + 1, 1);
  return next <= s.FreeLast ? next : 0;
}

// The file starting at cluster c, checked against the file table (the move
// log may remember a start the file has left since).
std::int32_t FileStartingAt(const EngineState& s, std::int32_t c) {
  const std::int32_t f = FileAtCluster(s, c);
  if (f <= 0 || f > s.FileTableCount || s.File(f).FirstCluster != c) return 0;
  return f;
}

bool BudgetLeft(const DefragContext& ctx) { return ctx.p.TotalMovedClusters < ctx.p.PackBudget; }

void DrawBar(DefragContext& ctx) { DrawFragmentationBar(ctx.s); }

bool IsFreeForScore(DefragContext& ctx, std::int64_t c) {
  if (c < 2 || c > ctx.s.LastCluster) return false;
  return ctx.backend.ClusterIsFree(static_cast<std::int32_t>(c));
}

}  // namespace

// Packing leaves a free run that every file above it is too large for.
// On FAT under Windows 9x (folders move like files there) such runs are
// carried up to the free space; under NT the folder step after the
// placement does it (FAT under XP), or freed runs are held back (NT 4.0 /
// 2000); NTFS keeps the MFT zone's rules and is left as it is.
void CloseHolesOn9x(DefragContext& ctx) {
  const EngineState& s = ctx.s;
  if (s.IsNtfs || s.IsWinNT || s.VmStage != 0 || Cancelled(ctx)) return;
  SlideFilesOverHoles(ctx, false);
}

std::int32_t FindRunForFile(const EngineState& s, std::int32_t fromSlot, std::int32_t need) {
  std::int64_t n = need;
  if (s.IsNt4Or2000) n = (n + 15) / 16 * 16;
  std::int32_t k = std::max(fromSlot, 1);
  // Bounded: each round moves k past a run that lies in the reserved zone.
  while (k <= s.FreeLast) {
    k = s.FreeIndex.FirstAtLeast(k, n);
    if (k == 0 || k > s.FreeLast) return 0;
    const std::int64_t start = s.FreeStart[AsIndex(k)];
    const bool outsideZone = s.ReservedZoneEnd <= s.ReservedZoneStart || EndOf(s, k) <= s.ReservedZoneStart ||
                             start >= s.ReservedZoneEnd;
    if (outsideZone) return k;
    // Runs lie apart in ascending order: every later run that starts in
    // the zone reaches into it too, so the search goes on past the zone.
    k = std::max(k + 1, FindFreeAtOrAfter(s, s.ReservedZoneEnd));
  }
  return 0;
}

std::int32_t FindRunAbove(const EngineState& s, std::int32_t file, std::int32_t fromSlot, std::int32_t need) {
  std::int64_t need2 = need;
  if (s.IsNt4Or2000) need2 = (need2 + 15) / 16 * 16;
  const std::int64_t fileStart = s.File(file).FirstCluster;
  const std::int32_t lowest = std::max(fromSlot, 1);
  std::int32_t best = 0;
  // Down from the last slot over the runs long enough (the index skips the
  // holes and the shorter runs between them).
  for (std::int32_t k = s.FreeIndex.LastAtLeast(s.FreeLast, need2); k >= lowest;
       k = k > 1 ? s.FreeIndex.LastAtLeast(k - 1, need2) : 0) {
    if (!SlotUsable(s, k)) continue;
    const std::int64_t start = s.FreeStart[AsIndex(k)];
    // A run that begins right where the file ends lies above it too: the
    // file can move up into it without touching itself.
    if (start < fileStart + need || start < s.ReservedZoneEnd) break;
    if (s.StrategicPlacement && need2 > 256) return k;
    if (best == 0 || s.FreeLength[AsIndex(k)] < s.FreeLength[AsIndex(best)]) best = k;
    // None lower can be shorter than an exact fit, and a tie keeps the higher.
    if (s.FreeLength[AsIndex(best)] == need2) break;
  }
  return best;
}

std::int32_t GiveUpUnplaceableFiles(EngineState& s) {
  if (!s.MovePhaseActive || s.Errors.CancelRequested || s.HeldFreeCount > 0) return 0;
  std::int32_t givenUp = 0;
  for (std::int32_t file = 1; file <= s.FileTableCount && AsIndex(file) < s.FileTable.size(); ++file) {
    const FileEntry& f = s.File(file);
    if ((f.Flags & Fragmented) == 0 || Blocked(s, file) || f.SizeSectors <= 0) continue;
    if (FindRunForFile(s, s.FreeFirst, ClustersOf(s, file)) != 0) continue;
    MarkKeepInPlace(s, file, FilePathOf(s, file));
    ++givenUp;
  }
  return givenUp;
}

bool DefragFiles(DefragContext& ctx, bool reentry, bool logMoves) {
  EngineState& s = ctx.s;
  if (!reentry) {
    ResetMoveLog(s);
    ctx.p.MoveLogActive = false;
  }
  BuildFragmentedByStart(s);
  if (s.FragmentedByStart.empty()) {
    s.SmallestUnplaced = kNone;
    return false;
  }
  ctx.p.MoveLogActive = logMoves;
  const std::int64_t redrawStep = std::max<std::int64_t>(4096 / std::max(s.SectorsPerCluster, 1), 1);
  std::int64_t nextRedraw = ctx.p.TotalMovedClusters + redrawStep;
  s.RetryDefrag = false;
  std::int64_t left = static_cast<std::int64_t>(s.FragmentedByStart.size());
  bool moved = false;
  // The candidates in start order, as the list stood when the phase began.
  const std::vector<ClusterFilePair> candidates = s.FragmentedByStart;
  const std::int32_t startThreshold = std::max(16384 / std::max(s.SectorsPerCluster, 1), 1);
  std::int32_t restarts = 0;
  bool stop = false;
  while (left > 0 && !stop) {
    std::int32_t threshold = startThreshold;
    std::int32_t sweeps = 0;
    s.SmallestUnplaced = kNone;
    while (left > 0 && !stop) {
      std::int32_t smallest = kNone;
      for (const ClusterFilePair& c : candidates) {
        const std::int32_t file = c.FileIndex;
        if (file <= 0 || file > s.FileTableCount) continue;
        const FileEntry& f = s.File(file);
        if ((f.Flags & Fragmented) == 0 || Blocked(s, file)) continue;
        const std::int32_t need = ClustersOf(s, file);
        if (!(threshold < need && need < smallest)) continue;
        const std::int32_t slot = FindRunForFile(s, s.FreeFirst, need);
        if (slot != 0) {
          std::int32_t target = s.FreeStart[AsIndex(slot)];
          if (ctx.backend.PlaceWholeFilesAtRunEnd() && s.FreeLength[AsIndex(slot)] > need) {
            target = static_cast<std::int32_t>(EndOf(s, slot) - need);
          }
          const std::int32_t before = f.FirstCluster;
          if (MoveFile(ctx, file, target, s.IsNt4Or2000)) {
            moved = true;
            if (reentry && s.File(file).FirstCluster != before) RemoveAndReinsert(s, file, true, true);
            if (s.MoveLogFull) {
              s.RetryDefrag = s.FragmentedLeft > 0;
              stop = true;
              break;
            }
            smallest = kNone;
            if (ctx.p.TotalMovedClusters >= nextRedraw) {
              DrawBar(ctx);
              nextRedraw = ctx.p.TotalMovedClusters + redrawStep;
            }
          }
          const std::uint32_t now = s.File(file).Flags;
          if ((now & Fragmented) == 0 || (now & KeepInPlace) != 0) --left;
        } else {
          smallest = need;
          s.SmallestUnplaced = std::min(s.SmallestUnplaced, need);
          if (threshold >= smallest - 1) break;
        }
        if (Cancelled(ctx)) return false;
      }
      if (stop) break;
      UiOf(s).ServiceUi();
      if (Cancelled(ctx)) return false;
      threshold /= 2;
      if (threshold == 0) {
        // Runs held back after moves may free up: wait for them, a bounded
        // number of times.
        if (s.HeldFreeCount > 0 && restarts++ < 64) {
          ClockOf(s).SleepMs(250);
          ctx.p.PurgeTick = 0;
          ProgressTick(ctx, true);
          break;  // start again from the largest band
        }
        stop = true;
        break;
      }
      if (++sweeps >= 7) {
        threshold = 1;
        sweeps = 0;
      }
    }
  }
  BuildFragmentedByStart(s);
  if (s.FragmentedByStart.empty()) s.SmallestUnplaced = kNone;
  if (Cancelled(ctx)) return false;
  DrawBar(ctx);
  return moved;
}

std::int32_t ChooseFiller(DefragContext& ctx, std::int32_t gapStart, std::int32_t gapLength, bool exactOnly,
                          bool remove, bool& exact) {
  EngineState& s = ctx.s;
  PlacementState& p = ctx.p;
  exact = false;
  std::int64_t len = gapLength;
  if (s.IsNtfs && s.IsNt4Or2000) {
    if (len < 16) return 0;
    len = len / 16 * 16;
  }
  p.BestSize = 0;
  if (len <= 0 || s.FreeLast < 1) return 0;
  const std::int64_t gapEnd = static_cast<std::int64_t>(gapStart) + gapLength;
  std::int64_t nextFree = kNone;
  {
    const std::int32_t k = FindFreeAtOrAfter(s, static_cast<std::int32_t>(std::min<std::int64_t>(gapEnd, kMaxInt32)));
    if (SlotUsable(s, k) && s.FreeStart[AsIndex(k)] >= gapEnd) nextFree = s.FreeStart[AsIndex(k)];
  }
  std::int64_t low = s.IsNt4Or2000 ? nextFree : gapEnd;
  const std::int64_t lastFreeStart = s.FreeStart[AsIndex(s.FreeLast)];
  const std::int64_t high = s.StrategicPlacement ? lastFreeStart : kNone;
  const std::int64_t bonusFrom = (p.StrategicMode != 0 && p.StrategicBoundary < gapStart) ? p.StrategicBoundary : kNone;
  // The largest filler, in clusters on both sides (a size limit in
  // clusters must not be compared with sizes in sectors).
  const std::int64_t maxClusters = std::min<std::int64_t>(s.MaxFileClusters > 0 ? s.MaxFileClusters : kMaxInt32, len);
  const std::int32_t topClass = SizeClassFor(s, len);
  for (int round = 0; round < 2; ++round) {
    std::int32_t chosen = 0, chosenPred = 0, chosenClass = 0;
    std::int64_t bestSize = 0, remainder = len;
    std::int32_t bestScore = 0;
    std::int32_t examined = 0;
    bool endWalk = false;
    for (std::int32_t cls = topClass; cls >= 1 && !endWalk; --cls) {
      if (cls != topClass && (exactOnly || chosen != 0)) break;
      std::int32_t pred = 0;
      std::int32_t f = s.SizeClassHead[AsIndex(cls)];
      for (std::int32_t steps = 0; f != 0 && steps <= s.FileTableCount; ++steps) {
        const std::int32_t next = AsIndex(f) < s.SizeClassNext.size() ? s.SizeClassNext[AsIndex(f)] : 0;
        ++examined;
        if ((examined > 511 && (exactOnly || chosen != 0)) || examined > 4095) {
          endWalk = true;
          break;
        }
        const FileEntry& e = s.File(f);
        const std::int64_t start = e.FirstCluster;
        if (!Blocked(s, f)) {
          if (start < low) break;  // the rest of the class lies lower still
          const std::int64_t c = ClustersForSectors(s, e.SizeSectors);
          if (start < high && c <= maxClusters) {
            if ((c == len || !exactOnly) && (c >= bestSize || c == remainder)) {
              std::int32_t score = 0;
              if (start > low && IsFreeForScore(ctx, start - 1)) ++score;
              const std::int64_t after = start + c;
              if (IsFreeForScore(ctx, after) || (after > s.LastCluster && !s.StrategicPlacement)) ++score;
              if (start > bonusFrom) ++score;
              if (score >= p.StrategicMode) {
                bool take = true;
                if (chosen != 0 && c == bestSize && score <= bestScore) take = false;
                if (take && chosen != 0 && c == remainder && c != bestSize && (score > 0 || bestScore > 0)) {
                  endWalk = true;  // the remainder will take this one next
                  break;
                }
                if (take && score >= bestScore && (lastFreeStart >= start || !s.StrategicPlacement)) {
                  chosen = f;
                  chosenPred = pred;
                  chosenClass = cls;
                  bestSize = c;
                  remainder = len - c;
                  bestScore = score;
                  if ((c == len && score > 1) || (cls < 65 && start < nextFree)) {
                    endWalk = true;
                    break;
                  }
                }
              }
            }
          }
        }
        pred = f;
        f = next;
      }
    }
    p.BestSize = static_cast<std::int32_t>(bestSize);
    p.BestScore = bestScore;
    if (chosen != 0) {
      exact = bestSize == len;
      if (exact || !exactOnly) {
        if (remove) UnlinkFromClass(s, chosenClass, chosen, chosenPred);
        return chosen;
      }
    }
    if (low == nextFree && nextFree != gapEnd) {
      low = gapEnd;
    } else {
      break;
    }
  }
  return 0;
}

bool FillGap(DefragContext& ctx, std::int32_t gapStart, std::int32_t limit, bool strict) {
  EngineState& s = ctx.s;
  bool attempted = false;
  std::int32_t start = gapStart;
  std::int32_t placed = 0;
  for (int round = 0; round < 16 && !Cancelled(ctx); ++round) {
    const std::int32_t slot = SlotStartingAt(s, start);
    if (slot == 0) break;
    const std::int64_t gapLen = s.FreeLength[AsIndex(slot)];
    const std::int64_t len = std::min<std::int64_t>(gapLen, static_cast<std::int64_t>(limit) - start);
    if (len <= 0) break;
    bool exact = false;
    const std::int32_t filler = ChooseFiller(ctx, start, static_cast<std::int32_t>(len), false, true, exact);
    if (filler == 0) break;
    if (strict && s.FragmentedLeft == 0 && !exact && gapLen > 16 && slot > s.FreeLast - 5 && ctx.p.BestSize <= 2 &&
        (ctx.p.BestScore == 0 || (ctx.p.BestScore == 1 && gapLen < s.ClustersPerCell))) {
      // Tiny files are not spread over a large gap near the end.
      InsertInClass(s, SizeClassFor(s, ClustersOf(s, filler)), filler);
      break;
    }
    attempted = true;
    const std::int32_t clusters = ClustersOf(s, filler);
    if (!MoveFile(ctx, filler, start, s.IsNt4Or2000)) {
      InsertInClass(s, SizeClassFor(s, clusters), filler);
      break;
    }
    if (s.RetryDefrag) break;
    start += clusters;
    if (++placed >= 17 || s.MoveLogFull || !BudgetLeft(ctx)) break;
  }
  return attempted;
}

bool SlideDown(DefragContext& ctx, std::int32_t gapStart) {
  EngineState& s = ctx.s;
  const std::int32_t slot = SlotStartingAt(s, gapStart);
  if (slot == 0 || slot >= s.FreeLast) return false;
  const std::int32_t next = NextSlot(s, slot);
  if (next == 0) return false;
  const std::int64_t g = s.FreeLength[AsIndex(slot)];
  const std::int64_t gapEnd = EndOf(s, slot);
  const std::int64_t b = s.FreeStart[AsIndex(next)] - gapEnd;
  if (g < b || b <= 0) return false;
  std::int64_t c = gapEnd;
  std::int64_t sum = 0;
  const std::int32_t first = FileStartingAt(s, static_cast<std::int32_t>(gapEnd));
  for (int i = 0; i < 10; ++i) {
    const std::int32_t f = FileStartingAt(s, static_cast<std::int32_t>(c));
    if (f == 0 || (s.File(f).Flags & Fragmented) != 0 || Blocked(s, f)) return false;
    const std::int32_t n = ClustersOf(s, f);
    sum += n;
    c += n;
    if (sum == b) {
      if (first == 0 || !MoveFile(ctx, first, gapStart, s.IsNt4Or2000)) return false;
      RemoveAndReinsert(s, first, true, true);
      return true;
    }
    if (sum > b) return false;
  }
  return false;
}

bool MoveAway(DefragContext& ctx, std::int32_t minSlot, std::int32_t file, bool reinsert) {
  EngineState& s = ctx.s;
  const std::int32_t clusters = ClustersOf(s, file);
  const std::int32_t slot = FindRunAbove(s, file, minSlot + 1, clusters);
  if (slot == 0) return false;
  std::int32_t target = s.FreeStart[AsIndex(slot)];
  if (s.StrategicPlacement || slot == s.FreeLast) target = static_cast<std::int32_t>(EndOf(s, slot) - clusters);
  if (!MoveFile(ctx, file, target, s.IsNt4Or2000)) return false;
  if (reinsert) RemoveAndReinsert(s, file, true, true);
  return true;
}

bool MakeRoom(DefragContext& ctx, std::int32_t gapStart) {
  EngineState& s = ctx.s;
  const std::int32_t slot = SlotStartingAt(s, gapStart);
  if (slot == 0 || slot >= s.FreeLast) return false;
  const std::int32_t nextSlot = NextSlot(s, slot);
  const std::int64_t nextFree = nextSlot ? s.FreeStart[AsIndex(nextSlot)] : static_cast<std::int64_t>(s.LastCluster) + 1;
  std::int64_t total = s.FreeLength[AsIndex(slot)];
  std::int64_t c = EndOf(s, slot);
  std::int64_t largest = 0;
  std::vector<std::int32_t> collected;
  bool ready = false;
  for (int i = 0; i < 10 && !ready; ++i) {
    const std::int32_t f = FileStartingAt(s, static_cast<std::int32_t>(c));
    if (f == 0) break;
    const std::uint32_t flags = s.File(f).Flags;
    if (Blocked(s, f) || (flags & (Fragmented | BootFile)) != 0) break;
    const std::int32_t n = ClustersOf(s, f);
    collected.push_back(f);
    total += n;
    c += n;
    largest = std::max<std::int64_t>(largest, n);
    if (c >= nextFree) {
      ready = true;
    } else {
      bool exact = false;
      if (ChooseFiller(ctx, gapStart, static_cast<std::int32_t>(total), false, false, exact) != 0 &&
          ctx.p.BestSize > largest) {
        ready = true;
      }
    }
  }
  if (!ready) return false;
  bool moved = false;
  std::int64_t expected = s.FreeLength[AsIndex(slot)];
  for (std::int32_t f : collected) {
    const std::int32_t gapSlot = SlotStartingAt(s, gapStart);
    if (gapSlot == 0) break;
    if (!MoveAway(ctx, gapSlot, f, true)) break;
    moved = true;
    expected += ClustersOf(s, f);
    const std::int32_t after = SlotStartingAt(s, gapStart);
    if (s.MoveLogFull || after == 0 || s.FreeLength[AsIndex(after)] < expected || Cancelled(ctx)) break;
  }
  return moved;
}

bool PackFrom(DefragContext& ctx, std::int32_t base, std::int32_t limit, std::int32_t startPos, bool logMoves,
              bool keepGoing) {
  EngineState& s = ctx.s;
  PlacementState& p = ctx.p;
  p.MoveLogActive = logMoves;
  BuildSizeClasses(s);
  ProgressTick(ctx, true);
  const std::int32_t modeOnEntry = p.StrategicMode;
  // Every iteration either moves clusters (bounded by the budget) or
  // advances the position (bounded by the volume), so this ends.
  for (;;) {
    p.RescanGaps = false;
    p.StrategicMode = modeOnEntry;
    p.PackPosition = base;
    if (s.VmStage == 0) p.ScatterBudget = 6;
    bool newIteration = false;
    while (!Cancelled(ctx) && !s.MoveLogFull && SlotUsable(s, s.FreeFirst) && s.FreeStart[AsIndex(s.FreeFirst)] >= startPos) {
      if (!BudgetLeft(ctx)) return true;
      bool tail = false;
      if (s.FragmentedLeft > 0) {
        if (s.RetryDefrag) {
          const bool movedAny = DefragFiles(ctx, true, logMoves);
          if (Cancelled(ctx)) return true;
          if (movedAny && keepGoing) {
            newIteration = true;
            break;
          }
          if (movedAny) return true;
          s.RetryDefrag = false;
        }
      } else {
        if (!keepGoing) return true;
        tail = true;
      }
      // The gap: the first slot at or after the position longer than SkipGapsUpTo.
      std::int32_t k = FindFreeAtOrAfter(s, p.PackPosition);
      while (k >= 1 && k <= s.FreeLast &&
             (!SlotUsable(s, k) || s.FreeLength[AsIndex(k)] <= s.SkipGapsUpTo || s.FreeStart[AsIndex(k)] < p.PackPosition)) {
        ++k;
      }
      if (k < 1 || k > s.FreeLast || !SlotUsable(s, k)) return true;
      if (k == s.FreeLast && s.StrategicPlacement) return true;
      const std::int32_t gapStart = s.FreeStart[AsIndex(k)];
      const std::int32_t gapLength = s.FreeLength[AsIndex(k)];
      p.PackPosition = gapStart;
      if (gapStart >= limit) return true;
      bool exact = false;
      const std::int32_t filler = ChooseFiller(ctx, gapStart, gapLength, true, true, exact);
      if (filler != 0) {
        if (!MoveFile(ctx, filler, gapStart, s.IsNt4Or2000)) {
          InsertInClass(s, SizeClassFor(s, ClustersOf(s, filler)), filler);
        }
        if (!p.RescanGaps) continue;
        newIteration = true;
        break;
      }
      if (s.StrategicPlacement && tail && k > s.FreeLast - p.ScatterBudget && p.StrategicMode == 0) {
        p.ScatterBudget -= 1;
        const std::int64_t gapEnd = static_cast<std::int64_t>(gapStart) + gapLength;
        std::int64_t beyond = 0;
        for (const ClusterFilePair& pair : s.MovableByStart) {
          if (pair.FileIndex > 0 && pair.FileIndex <= s.FileTableCount &&
              s.File(pair.FileIndex).FirstCluster >= gapEnd) {
            ++beyond;
          }
        }
        if (beyond <= 50) p.StrategicMode = 1;  // files near the end stay where they are
      }
      if (!logMoves || s.IsNt4Or2000) {
        if (FillGap(ctx, gapStart, limit, false)) {
          if (!p.RescanGaps) continue;
          newIteration = true;
          break;
        }
        if (s.HeldFreeCount == 0 && logMoves && s.IsNt4Or2000 && base == 0 && (gapLength > 15 || !s.IsNtfs)) {
          MakeRoom(ctx, gapStart);
        }
        ProgressTick(ctx, true);
        if (p.RescanGaps) {
          newIteration = true;
          break;
        }
        p.PackPosition += 1;
        continue;
      }
      const bool movedHere = SlideDown(ctx, gapStart) || FillGap(ctx, gapStart, limit, s.StrategicPlacement);
      if (movedHere) {
        if (!p.RescanGaps) continue;
        newIteration = true;
        break;
      }
      if (base != 0) {
        ProgressTick(ctx, true);
        if (p.RescanGaps) {
          newIteration = true;
          break;
        }
        p.PackPosition += 1;
        continue;
      }
      if (!MakeRoom(ctx, gapStart)) {
        ProgressTick(ctx, true);
        p.PackPosition += 1;
      }
      if (p.RescanGaps) {
        newIteration = true;
        break;
      }
    }
    if (!newIteration) return true;
  }
}

void PackLoop(DefragContext& ctx, std::int32_t start, bool keepGoing, bool strategic) {
  EngineState& s = ctx.s;
  SetPhase(ctx, "Packing");
  ctx.p.StrategicMode = strategic ? 1 : 0;
  while (!Cancelled(ctx) && (s.FragmentedLeft > 0 || keepGoing) && BudgetLeft(ctx)) {
    RefreshMovableForPacking(s, start, kMaxInt32, kMaxInt32);
    ResetMoveLog(s);
    if (s.MovableByStart.empty() || !SlotUsable(s, s.FreeFirst)) {
      ctx.p.StrategicMode = 0;
      return;
    }
    const std::int32_t moved0 = s.MovedCount;
    const bool done = PackFrom(ctx, start, kMaxInt32, s.FreeStart[AsIndex(s.FreeFirst)], !strategic, keepGoing);
    if (done && s.MovedCount == moved0) break;
    UiOf(s).ServiceUi();
  }
  DrawBar(ctx);
  ctx.p.StrategicMode = 0;
}

void DefragPass(DefragContext& ctx) {
  EngineState& s = ctx.s;
  s.FragDisplayMin = kMaxInt32;
  SetPhase(ctx, "Defragmenting");
  UiOf(s).ShowFragmentsLeft(0);
  ctx.p.StrategicMode = 0;
  ResetMoveLog(s);
  const std::uint64_t now = ClockOf(s).TickMs();
  ctx.p.ProgressTick = now;
  ctx.p.PurgeTick = now;
  ctx.p.PackBudget = ctx.p.TotalMovedClusters +
                     kPackBudgetPerCluster * std::max<std::int64_t>(s.ClusterCount, 1) + 1024;
  if (IsVmZoneStage(s.VmStage)) {
    if (!VmStageChecks(ctx)) return;
    if (s.VmStage == 3) {
      RunVmStageMoves(ctx);
      s.FragmentedCount = s.FragmentedLeft + s.FragmentedFixed;
      return;
    }
  }
  // The planned placement gives way to the standard one where that moves
  // less (PlannedPlacement.h).
  if (PlannedPlacementApplies(s) && PlannedPlacement(ctx)) {
    s.FragmentedCount = s.FragmentedLeft + s.FragmentedFixed;
    DrawBar(ctx);
    return;
  }
  StandardPlacement(ctx);
  if (IsVmZoneStage(s.VmStage)) RunVmStageMoves(ctx);
  s.FragmentedCount = s.FragmentedLeft + s.FragmentedFixed;
  DrawBar(ctx);
}

void StandardPlacement(DefragContext& ctx) {
  EngineState& s = ctx.s;
  if (s.FragmentedLeft > 0) {
    DefragFiles(ctx, false, false);
    if (!Cancelled(ctx) && (s.VmStage < 2 || s.VmStage == 4) && s.FragmentedLeft > 0) {
      // No run holds the remaining fragmented files: pack the region near
      // the end into one run 10 % larger than the smallest of them.
      ctx.p.StrategicBoundary = s.LastCluster - s.LastCluster / 4;
      const double need = std::nearbyint(static_cast<double>(s.SmallestUnplaced) +
                                         static_cast<double>(s.SmallestUnplaced) / 10.0);
      double sum = 0;
      for (std::int32_t k = s.FreeLast; k >= std::max(s.FreeFirst, 1); --k) {
        if (AsIndex(k) >= s.FreeLength.size()) continue;
        sum += s.FreeLength[AsIndex(k)];
        if (sum > need && s.FreeLength[AsIndex(k)] > 0 && s.FreeStart[AsIndex(k)] < ctx.p.StrategicBoundary) {
          ctx.p.StrategicBoundary = s.FreeStart[AsIndex(k)];
          PackLoop(ctx, ctx.p.StrategicBoundary, false, true);
          break;
        }
      }
    }
  }
  if (!Cancelled(ctx) && (s.VmStage == 0 || s.VmStage == 4)) {
    PackLoop(ctx, 0, true, false);
    // Fragmented files still left have no run that holds them, although
    // the free space may: gather it, place them, and pack what that left.
    for (int round = 0; round < 8 && s.FragmentedLeft > 0 && !Cancelled(ctx); ++round) {
      if (OpenRunForUnplaced(ctx) == 0) break;
      DefragFiles(ctx, false, false);
      if (!Cancelled(ctx)) PackLoop(ctx, 0, true, false);
    }
    CloseHolesOn9x(ctx);
  }
}

}  // namespace zarnix::engine
