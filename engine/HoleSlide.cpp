#include "engine/HoleSlide.h"

#include <map>
#include <set>
#include <vector>

#include "engine/FreeSegments.h"
#include "engine/IndexCast.h"
#include "engine/MoveFile.h"

namespace zarnix::engine {
namespace {

// A filler of exactly a run's length is looked for among this many of the
// highest files of that length.
constexpr int kFillerLookups = 64;

// Files by first cluster, and the first clusters of the files of each
// length, kept current through the moves of this step.
struct StartIndex {
  std::map<std::int32_t, std::int32_t> byStart;
  std::map<std::int32_t, std::set<std::int32_t>> startsByLength;

  void Add(const EngineState& s, std::int32_t file) {
    byStart[s.File(file).FirstCluster] = file;
    startsByLength[ClustersOf(s, file)].insert(s.File(file).FirstCluster);
  }
  void Drop(const EngineState& s, std::int32_t file, std::int32_t start) {
    byStart.erase(start);
    const auto it = startsByLength.find(ClustersOf(s, file));
    if (it != startsByLength.end()) it->second.erase(start);
  }
};

StartIndex IndexByStart(const EngineState& s) {
  StartIndex index;
  for (std::int32_t i = 1; i <= s.FileTableCount && AsIndex(i) < s.FileTable.size(); ++i) {
    const FileEntry& e = s.File(i);
    if (e.FirstCluster >= 2 && e.SizeSectors > 0) index.Add(s, i);
  }
  return index;
}

// The highest non-hole slot; the index finds it past the holes that the
// packing leaves above it.
std::int32_t LastUsableSlot(const EngineState& s) {
  const std::int32_t k = s.FreeIndex.LastAtLeast(s.FreeLast, 1);
  return k >= std::max(s.FreeFirst, 1) && AsIndex(k) < s.FreeLength.size() && s.FreeLength[AsIndex(k)] > 0 ? k : 0;
}

// The non-hole slot whose run starts exactly at c, or 0.
std::int32_t SlotAt(const EngineState& s, std::int32_t c) {
  const std::int32_t k = FindFreeAtOrAfter(s, c);
  if (k < 1 || AsIndex(k) >= s.FreeLength.size() || s.FreeLength[AsIndex(k)] <= 0) return 0;
  return s.FreeStart[AsIndex(k)] == c ? k : 0;
}

bool TouchesReservedZone(const EngineState& s, std::int64_t start, std::int64_t length) {
  return s.ReservedZoneEnd > s.ReservedZoneStart && start < s.ReservedZoneEnd && start + length > s.ReservedZoneStart;
}

bool MayCarry(const EngineState& s, std::int32_t file, bool foldersMove) {
  const std::uint32_t flags = s.File(file).Flags;
  std::uint32_t mask = s.NoMoveMask | Unmovable | KeepInPlace | Excluded | BootFile | Fragmented;
  if (foldersMove) mask &= ~Folder;
  return (flags & mask) == 0;
}

bool Move(DefragContext& ctx, StartIndex& index, std::int32_t file, std::int32_t target) {
  const std::int32_t from = ctx.s.File(file).FirstCluster;
  if (!MoveFile(ctx, file, target, false)) return false;
  index.Drop(ctx.s, file, from);
  index.Add(ctx.s, file);
  return true;
}

// The highest movable file of exactly `length` clusters between `above`
// and `below`, or 0.
std::int32_t ExactFiller(const EngineState& s, const StartIndex& index, std::int64_t length, std::int32_t above,
                         std::int32_t below, bool foldersMove) {
  const auto sized = index.startsByLength.find(static_cast<std::int32_t>(length));
  if (sized == index.startsByLength.end()) return 0;
  auto it = sized->second.lower_bound(below);
  for (int looked = 0; looked < kFillerLookups && it != sized->second.begin(); ++looked) {
    --it;
    if (*it <= above) return 0;
    const auto file = index.byStart.find(*it);
    if (file != index.byStart.end() && MayCarry(s, file->second, foldersMove)) return file->second;
  }
  return 0;
}

// Carries the run at `at` up as far as it goes; returns where the run (or
// what is left of it) now starts, or 0 when it could not be found. A file
// above of exactly the run's length fills it at once, and the run goes on
// from that file's place: the files between are not touched.
std::int32_t CarryUp(DefragContext& ctx, StartIndex& byStart, std::int32_t at, bool foldersMove,
                     std::int32_t& moves) {
  EngineState& s = ctx.s;
  std::vector<std::int32_t> parked;
  for (;;) {
    if (s.Errors.CancelRequested) break;
    const std::int32_t k = SlotAt(s, at);
    const std::int32_t last = LastUsableSlot(s);
    if (k == 0 || k >= last) break;
    const std::int64_t end = static_cast<std::int64_t>(at) + s.FreeLength[AsIndex(k)];
    const std::int32_t filler =
        ExactFiller(s, byStart, s.FreeLength[AsIndex(k)], at, s.FreeStart[AsIndex(last)], foldersMove);
    if (filler != 0) {
      const std::int32_t from = s.File(filler).FirstCluster;
      if (!Move(ctx, byStart, filler, at)) break;
      ++moves;
      at = from;
      continue;
    }
    const auto next = byStart.byStart.find(static_cast<std::int32_t>(end));
    if (next == byStart.byStart.end() || !MayCarry(s, next->second, foldersMove)) break;
    const std::int32_t file = next->second;
    const std::int32_t n = ClustersOf(s, file);
    if (n <= 0) break;
    if (n <= s.FreeLength[AsIndex(k)]) {
      if (!Move(ctx, byStart, file, at)) break;
      at += n;
    } else {
      // Parked at the far end of the last run, away from the packed files
      // the run is carried towards.
      const std::int64_t lastEnd = static_cast<std::int64_t>(s.FreeStart[AsIndex(last)]) + s.FreeLength[AsIndex(last)];
      if (s.FreeLength[AsIndex(last)] < n || TouchesReservedZone(s, lastEnd - n, n)) break;
      if (!Move(ctx, byStart, file, static_cast<std::int32_t>(lastEnd - n))) break;
      parked.push_back(file);
    }
    ++moves;
  }
  // The run is now at least as long as the parked files together (each one
  // made it longer by its own size when it left), so they all fit back.
  for (const std::int32_t file : parked) {
    if (SlotAt(s, at) == 0 || !Move(ctx, byStart, file, at)) return 0;
    at += ClustersOf(s, file);
    ++moves;
  }
  return at;
}

}  // namespace

std::int32_t SlideFilesOverHoles(DefragContext& ctx, bool foldersMove) {
  EngineState& s = ctx.s;
  if (s.IsNt4Or2000 || s.HeldFreeCount > 0) return 0;
  StartIndex byStart = IndexByStart(s);
  std::int32_t moves = 0;
  std::int32_t from = 0;
  // Each round carries one run as far as it goes and looks further up
  // after it, so the rounds are bounded by the runs and the files.
  const std::int64_t maxRounds = 2 * static_cast<std::int64_t>(s.FileTableCount) + 16;
  for (std::int64_t round = 0; round < maxRounds && !s.Errors.CancelRequested; ++round) {
    const std::int32_t last = LastUsableSlot(s);
    std::int32_t k = FindFreeAtOrAfter(s, from);
    while (k >= 1 && k < last && (s.FreeLength[AsIndex(k)] <= 0 || s.FreeStart[AsIndex(k)] < from)) ++k;
    if (k < 1 || k >= last) break;
    const std::int32_t at = s.FreeStart[AsIndex(k)];
    const std::int32_t length = s.FreeLength[AsIndex(k)];
    if (TouchesReservedZone(s, at, length)) {
      from = at + length;
      continue;
    }
    if (CarryUp(ctx, byStart, at, foldersMove, moves) == 0) break;
    // The next round looks just past this run's old start, not past where
    // the carry ended: a filler of the run's exact length jumps the carry
    // over the runs between, and those are still to be closed. What is left
    // below a file that stays is found once more and passed over then,
    // since the carry cannot move it.
    from = at + 1;
  }
  return moves;
}

}  // namespace zarnix::engine
