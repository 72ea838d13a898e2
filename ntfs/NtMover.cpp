#include "ntfs/NtMover.h"

#include <algorithm>
#include <limits>

#include "engine/FreeSegments.h"
#include "engine/MapModel.h"
#include "engine/MoveFile.h"
#include "engine/VolumePass.h"
#include "engine/IndexCast.h"
#include "infra/ErrorState.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/NtfsAnalysis.h"
#include "ntfs/VolumeBitmap.h"
#include "platform/Clock.h"

namespace zarnix::ntfs {

using engine::EngineState;
using engine::RunList;

namespace {

using engine::AsIndex;

std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::int32_t>::max()));
}

// Runs that follow one another on the volume: a whole file, also when a
// sparse stream's holes split its runs by virtual cluster.
bool PhysicallyContiguous(const RunList& runs) {
  for (std::size_t i = 1; i < runs.Count(); ++i) {
    if (static_cast<std::int64_t>(runs.Starts[i - 1]) + runs.Lengths[i - 1] != runs.Starts[i]) return false;
  }
  return runs.Count() > 0;
}

RunList OneRun(std::int32_t start, std::int32_t length) {
  RunList r;
  r.Add(start, length);
  return r;
}

// Old and target runs drawn again from what the map cells hold.
void RedrawOldAndTarget(EngineState& s, const RunList& old, const RunList& target) {
  engine::RestoreRuns(s, old);
  engine::RestoreRuns(s, target);
}

// The file changed since the analysis (or vanished): the free space is read
// again and the map shows what really is there.
void FollowChangedFile(EngineState& s, NtfsState& n, std::int32_t fileIndex, std::int64_t total,
                       const RunList& old, const RunList& target) {
  if (total == 0) s.FileTable[AsIndex(fileIndex)].FirstCluster = 0;
  RefreshFreeSpace(s, n);
  engine::MarkRunsFreed(s, old);
  RedrawOldAndTarget(s, old, target);
}

void RemoveEmpty(RunList& r) {
  RunList kept;
  for (std::size_t i = 0; i < r.Count(); ++i) {
    if (r.Lengths[i] > 0) kept.Add(r.Starts[i], r.Lengths[i]);
  }
  r = std::move(kept);
}

}  // namespace

void SubtractRunSets(RunList& old, RunList& fresh) {
  // Both sets may grow while they are walked (a run split in two keeps its
  // head in place and appends its tail), so the bounds are re-read each
  // step. Each split appends a strictly smaller piece, which bounds the walk.
  const std::size_t limit = (old.Count() + fresh.Count() + 1) * 4 + 64;
  for (std::size_t i = 0; i < fresh.Count() && i < limit; ++i) {
    for (std::size_t j = 0; j < old.Count() && j < limit; ++j) {
      const std::int64_t a = fresh.Starts[i];
      const std::int64_t na = fresh.Lengths[i];
      const std::int64_t f = old.Starts[j];
      const std::int64_t g = old.Lengths[j];
      if (na <= 0 || g <= 0) continue;
      if (!(f < a + na && a < f + g)) continue;
      if (f < a) {
        old.Lengths[j] = static_cast<std::int32_t>(a - f);
        if (f + g > a + na) {
          fresh.Lengths[i] = 0;
          old.Add(static_cast<std::int32_t>(a + na), static_cast<std::int32_t>(f + g - a - na));
        } else {
          fresh.Starts[i] = static_cast<std::int32_t>(f + g);
          fresh.Lengths[i] = static_cast<std::int32_t>(a + na - f - g);
        }
      } else if (f + g <= a + na) {
        old.Lengths[j] = 0;
        fresh.Lengths[i] = static_cast<std::int32_t>(f - a);
        if (f + g < a + na) fresh.Add(static_cast<std::int32_t>(f + g), static_cast<std::int32_t>(a + na - f - g));
      } else {
        fresh.Lengths[i] = static_cast<std::int32_t>(f - a);
        old.Starts[j] = static_cast<std::int32_t>(a + na);
        old.Lengths[j] = static_cast<std::int32_t>(f + g - a - na);
      }
    }
  }
  RemoveEmpty(old);
  RemoveEmpty(fresh);
}

bool NtFileQuery::Serves(std::int32_t fileIndex, const platform::ntctl::NtVolumeControl& volume) const {
  return File != nullptr && FileIndex == fileIndex && Changes.Counted && volume.Changes() == Changes;
}

NtMoveResult MoveFileNtDetailed(EngineState& s, NtfsState& n, std::int32_t fileIndex, RunList& target,
                                RunList& old, std::int32_t& clusterCount, MoverChannel* mover, NtFileQuery* kept) {
  old.Clear();
  NtFileQuery reused;
  if (kept != nullptr) std::swap(reused, *kept);
  if (fileIndex <= 0 || fileIndex > s.FileTableCount || AsIndex(fileIndex) >= s.FileTable.size() || target.Count() == 0 ||
      n.Volume == nullptr) {
    return NtMoveResult::kRefused;
  }
  std::int32_t targetStart = target.Starts[0];
  const std::int32_t expected = engine::ClustersOf(s, fileIndex);
  clusterCount = expected;

  std::string path;
  std::unique_ptr<platform::ntctl::NtFile> file;
  std::vector<std::int64_t> vcns;
  std::int64_t vcnCount = 0;
  std::int64_t total = 0;
  if (reused.Serves(fileIndex, *n.Volume)) {
    path = std::move(reused.Path);
    file = std::move(reused.File);
    old = std::move(reused.Runs);
    vcns = std::move(reused.Vcns);
    vcnCount = reused.VcnCount;
    total = reused.Total;
  } else {
    file = OpenFileByIndex(s, n, fileIndex, path, MoveAccessFor(s, fileIndex));
    if (!file) {
      // A file that cannot be opened for moving is given up for this pass.
      engine::MarkKeepInPlace(s, fileIndex, path);
      return NtMoveResult::kRefused;
    }
    total = GetFileRuns(s, n, fileIndex, path, *file, old, vcns, vcnCount);
  }
  target.Lengths[0] = Clamp32(total);
  if (s.Errors.CancelRequested) return NtMoveResult::kRefused;
  engine::FileEntry& entry = s.FileTable[AsIndex(fileIndex)];
  RunList targetRun = OneRun(targetStart, expected);

  if (old.Count() == 0 || total != expected || old.Starts[0] != entry.FirstCluster) {
    FollowChangedFile(s, n, fileIndex, total, old, targetRun);
    return NtMoveResult::kRefused;
  }
  if (!RangeIsFree(s, n, targetStart, expected, true)) {
    if (!s.Errors.CancelRequested) {
      RefreshFreeSpace(s, n);
      RedrawMapRange(s, n, targetStart, expected);
    }
    return NtMoveResult::kRefused;
  }

  engine::ShowRuns(s, old, engine::CellKind::Moving);
  engine::ShowRuns(s, targetRun, engine::CellKind::To);
  engine::UiOf(s).RefreshMap();

  const platform::ntctl::ChangeCounts before = n.Volume->Changes();
  const bool moved = vcnCount > 0 && vcnCount <= std::numeric_limits<std::int32_t>::max() &&
                     MoveClustersVia(s, n, mover, *file, path, targetStart, 0, static_cast<std::int32_t>(vcnCount),
                                     MoveAccessFor(s, fileIndex));
  // The move found that another program had changed the volume since the
  // runs were read: it moved the file as it found it, which may not be
  // what they say. Where the file is now is asked below.
  const bool othersChanged = before.Counted && n.Volume->Changes().Others != before.Others;
  bool split = false;
  if (moved && !othersChanged) {
    if (s.IsWin2000) {
      // Windows 2000 may put the file elsewhere or in pieces: follow it.
      const std::int64_t placed = GetFileRuns(s, n, 0, path, *file, s.Runs, vcns, vcnCount);
      if (!PhysicallyContiguous(s.Runs) || placed <= 0 || placed > std::numeric_limits<std::int32_t>::max()) {
        split = true;
      } else if (s.Runs.Starts[0] != targetStart) {
        engine::RestoreRuns(s, targetRun);
        targetStart = s.Runs.Starts[0];
        target.Starts[0] = targetStart;
        target.Lengths[0] = static_cast<std::int32_t>(placed);
        targetRun = OneRun(targetStart, static_cast<std::int32_t>(placed));
      }
    }
    if (!split) {
      MarkRunsUsed(s, n, targetRun);
      MarkRunsFree(s, n, old);
      entry.FirstCluster = targetStart;
      return NtMoveResult::kWhole;
    }
  }

  // Failure, or a move that left the file in pieces: where is it now?
  const std::int64_t now = GetFileRuns(s, n, 0, path, *file, s.Runs, vcns, vcnCount);
  clusterCount = Clamp32(now);
  if (now == 0 || s.Runs.Count() == 0) {
    entry.FirstCluster = 0;
    FollowChangedFile(s, n, fileIndex, 0, old, targetRun);
    return NtMoveResult::kRefused;
  }
  if (s.Runs.Starts[0] == entry.FirstCluster && s.Runs.Count() == old.Count() && now == total &&
      RangeIsFree(s, n, targetStart, expected, false)) {
    // Nothing happened.
    RedrawOldAndTarget(s, old, targetRun);
    return NtMoveResult::kRefused;
  }
  if (s.Runs.Count() > 1 && s.Runs.Starts[0] == targetStart) {
    const std::int64_t after = static_cast<std::int64_t>(s.Runs.Starts[0]) + s.Runs.Lengths[0];
    // Asked of the file system, not of our copy: the move changed it.
    if (after < s.FatEntryCount && RangeIsFree(s, n, static_cast<std::int32_t>(after), 1, true)) {
      // The move stopped with room to spare: the file system will not move
      // this file further; it stays where it is for this pass.
      engine::MarkKeepInPlace(s, fileIndex, path);
      engine::ShowRuns(s, s.Runs, engine::CellKind::Fixed);
      RedrawOldAndTarget(s, old, targetRun);
      entry.FirstCluster = s.Runs.Starts[0];
      return NtMoveResult::kRefused;
    }
  }
  if (s.Runs.Count() > 1) s.SmallestUnplaced = std::min(s.SmallestUnplaced, clusterCount);

  // Bookkeeping of what did move.
  s.MoveAttempts += 1;
  RefreshFreeSpace(s, n);
  RedrawOldAndTarget(s, old, targetRun);
  target = s.Runs;
  RunList givenUp = old;
  RunList taken = target;
  SubtractRunSets(givenUp, taken);
  if (s.IsNt4Or2000) {
    MarkRunsUsed(s, n, givenUp);
    engine::HoldFreed(s, givenUp, engine::ClockOf(s).TickMs());
    // The free list was read before: held clusters must not be offered
    // for placement until they are released.
    for (std::size_t i = 0; i < givenUp.Count(); ++i) engine::RemoveFreeRange(s, givenUp.Starts[i], givenUp.Lengths[i]);
  }
  engine::MarkRunsFreed(s, givenUp);
  engine::MarkRunsFilled(s, taken);
  entry.FirstCluster = s.Runs.Starts[0];
  old = givenUp;
  return s.Runs.Count() == 1 ? NtMoveResult::kWhole : NtMoveResult::kPartial;
}

bool MoveFileNt(EngineState& s, NtfsState& n, std::int32_t fileIndex, RunList& target, RunList& old,
                std::int32_t& clusterCount, MoverChannel* mover) {
  const bool before = s.Errors.ErrorOccurred;
  const NtMoveResult r = MoveFileNtDetailed(s, n, fileIndex, target, old, clusterCount, mover);
  if (s.Errors.ErrorOccurred && !before) ErrTrap(s.Errors, "NMF", 0);
  return r != NtMoveResult::kRefused;
}

// ---------------------------------------------------------------------------

bool NtMoveBackend::ReadRuns(std::int32_t file, RunList& runs) {
  runs.Clear();
  lastRead_ = {};
  if (file <= 0 || file > s_.FileTableCount) return false;
  if (n_.Volume == nullptr || !n_.Volume->Changes().Counted) {
    return OpenAndGetFileRuns(s_, n_, file, engine::FilePathOf(s_, file), runs) > 0 && runs.Count() > 0;
  }
  // The handle and the runs are kept for the move that mostly follows:
  // opening by path and reading the runs again would read the same sectors.
  NtFileQuery q;
  q.FileIndex = file;
  q.Path = engine::FilePathOf(s_, file);
  q.Changes = n_.Volume->Changes();
  const std::uint32_t access = MoveAccessFor(s_, file);
  q.File = OpenByRecord(s_, n_, file, access);
  if (!q.File) q.File = OpenVolumeFile(n_, q.Path, access);
  if (!q.File) return false;
  q.Total = GetFileRuns(s_, n_, file, q.Path, *q.File, q.Runs, q.Vcns, q.VcnCount);
  if (q.Total <= 0 || q.Runs.Count() == 0) return false;
  runs = q.Runs;
  // Kept only when reading it changed nothing (the table was not read again
  // on the way).
  if (n_.Volume->Changes() == q.Changes) lastRead_ = std::move(q);
  return true;
}

bool NtMoveBackend::MoveData(std::int32_t file, std::int32_t target, std::int32_t clusters) {
  RunList targetRun = OneRun(target, clusters);
  RunList old;
  std::int32_t count = 0;
  const std::uint32_t flagsBefore = s_.FileTable[AsIndex(file)].Flags;
  const bool errorBefore = s_.Errors.ErrorOccurred;
  const NtMoveResult r = MoveFileNtDetailed(s_, n_, file, targetRun, old, count, mover_, &lastRead_);
  if (s_.Errors.ErrorOccurred && !errorBefore) ErrTrap(s_.Errors, "NMF", 0);
  if (r == NtMoveResult::kRefused) return false;
  if (r == NtMoveResult::kWhole && targetRun.Starts[0] == target) {
    // The engine hands the old runs back to the free space; the part that
    // lies in the MFT zone stays out of it while the zone is kept free.
    if (n_.AvoidMftZone && s_.MftZoneLength > 0) {
      // The part kept out of the free space is not redrawn as freed: draw
      // it as the map holds it, or it would keep the move's highlight.
      engine::RestoreRuns(s_, s_.SourceRuns);
      RunList outside;
      for (std::size_t i = 0; i < s_.SourceRuns.Count(); ++i) {
        const std::int64_t a = s_.SourceRuns.Starts[i];
        const std::int64_t e = a + s_.SourceRuns.Lengths[i];
        const std::int64_t zs = s_.MftZoneStart + ClusterOffset(s_);
        const std::int64_t ze = s_.MftZoneEnd + ClusterOffset(s_);
        if (e <= zs || a >= ze) {
          outside.Add(static_cast<std::int32_t>(a), static_cast<std::int32_t>(e - a));
          continue;
        }
        if (a < zs) outside.Add(static_cast<std::int32_t>(a), static_cast<std::int32_t>(zs - a));
        if (e > ze) outside.Add(static_cast<std::int32_t>(ze), static_cast<std::int32_t>(e - ze));
      }
      s_.SourceRuns = outside;
    }
    return true;
  }
  // The file moved, but not as the engine asked (in pieces, or elsewhere):
  // the free space was read again above, and the entry follows the file.
  // The engine counts this as a failed move and retries the file later.
  RefreshFreeSpace(s_, n_);
  engine::FileEntry& e = s_.FileTable[AsIndex(file)];
  if (r == NtMoveResult::kWhole && (flagsBefore & engine::Fragmented) != 0) {
    e.Flags &= ~engine::Fragmented;
    engine::UpdateFragCounters(s_, e.Flags, -1, count);
  }
  return false;
}

bool NtMoveBackend::ClusterIsFree(std::int32_t cluster) { return !ClusterInUse(s_, n_, cluster); }

void NtMoveBackend::RebuildFreeSegments() { RefreshFreeSpace(s_, n_); }

std::string NtMoveBackend::EntryName(std::int32_t file) {
  if (file > 0 && AsIndex(file) < s_.FileNames.size()) return s_.FileNames[AsIndex(file)];
  return {};
}

}  // namespace zarnix::ntfs
