#include "ntfs/AssembleInWindow.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "engine/DefragPass.h"
#include "engine/IndexCast.h"
#include "engine/MapModel.h"
#include "engine/MoveFile.h"
#include "engine/VolumePass.h"
#include "ntfs/MoverWorker.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/VolumeBitmap.h"

namespace zarnix::ntfs {

namespace {

using engine::DefragContext;
using engine::EngineState;
using engine::RunList;

using zarnix::engine::AsIndex;

// The owner map costs four bytes a cluster; larger volumes are left alone.
constexpr std::int64_t kMaxMappedClusters = std::int64_t{64} << 20;
// Who holds each cluster: 0 free, a FileTable index for a whole movable
// file (or the file being assembled), kFixed for anything else in use.
constexpr std::int32_t kFixed = -1;

bool Blocked(const EngineState& s, std::int32_t file) { return (s.File(file).Flags & s.NoMoveMask) != 0; }

struct Window {
  std::int64_t start = -1;
  std::int64_t othersClusters = 0;  // clusters of other files to move out
};

class Assembler {
 public:
  Assembler(DefragContext& ctx, NtfsState& n, std::int32_t file) : ctx_(ctx), s_(ctx.s), n_(n), file_(file) {}

  // The pieces of owner in [start, start + length) out to free runs at or
  // beyond floor; no file is assembled.
  bool VacateRange(std::int32_t owner, std::int64_t start, std::int64_t length, std::int64_t floor) {
    start_ = start;
    need_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(length, 0, std::numeric_limits<std::int32_t>::max()));
    floor_ = floor;
    RunList before;
    std::vector<std::int64_t> vcns;
    if (need_ <= 0 || !ReadRuns(owner, before, vcns)) return false;
    const bool done = VacatePieces(owner, false);
    if (moved_ > 0) {
      // The map gives back what left the range; the pieces' new places
      // were drawn as they were filled.
      RunList left;
      for (std::size_t r = 0; r < before.Count(); ++r) {
        const std::int64_t a = std::max<std::int64_t>(before.Starts[r], start_);
        const std::int64_t b = std::min<std::int64_t>(static_cast<std::int64_t>(before.Starts[r]) + before.Lengths[r],
                                                      start_ + need_);
        if (b > a) left.Add(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b - a));
      }
      engine::MarkRunsFreed(s_, left, true);
      ctx_.p.TotalMovedClusters += moved_;
      s_.MovedCount += 1;
      engine::UiOf(s_).FileMoved(owner);
    }
    return done;
  }

  bool Run() {
    need_ = engine::ClustersOf(s_, file_);
    if (need_ <= 1 || s_.ClusterCount <= 0 || s_.ClusterCount > kMaxMappedClusters) return false;
    if (!MapOwners()) return false;
    const Window w = ChooseWindow();
    if (w.start < 0) return false;
    start_ = w.start;
    const bool done = EvacuateOthers() && VacateMisplacedPieces() && FillWindow();
    Settle();
    return done;
  }

 private:
  bool MapOwners() {
    if (!ReloadVolumeBitmap(s_, n_)) return false;
    owner_.assign(AsIndex(s_.ClusterCount), 0);
    for (std::int64_t c = 0; c < s_.ClusterCount; ++c) {
      if (ClusterInUse(s_, n_, c)) owner_[AsIndex(c)] = kFixed;
    }
    for (std::int32_t i = 1; i <= s_.FileTableCount && AsIndex(i) < s_.FileTable.size(); ++i) {
      const engine::FileEntry& e = s_.File(i);
      if (e.SizeSectors <= 0 || e.FirstCluster < 0) continue;
      const bool self = i == file_;
      if (!self && Blocked(s_, i)) continue;
      RunList runs;
      if (OpenAndGetFileRuns(s_, n_, i, engine::FilePathOf(s_, i), runs) <= 0) continue;
      for (std::size_t r = 0; r < runs.Count(); ++r) {
        const std::int64_t a = runs.Starts[r];
        const std::int64_t b = std::min<std::int64_t>(a + runs.Lengths[r], s_.ClusterCount);
        for (std::int64_t c = std::max<std::int64_t>(a, 0); c < b; ++c) owner_[AsIndex(c)] = i;
      }
      if (self) ownRuns_ = runs;
    }
    return ownRuns_.Count() > 1 && !s_.Errors.CancelRequested;
  }

  // The window with no fixed cluster that needs the fewest clusters of other
  // files moved out, the lowest such; and with room outside for what leaves.
  Window ChooseWindow() const {
    // The MFT zone, while kept free, takes no window; it follows the MFT's
    // newest piece, so windows below it are as good as windows above it.
    const bool avoidZone = n_.AvoidMftZone && s_.MftZoneLength > 0;
    const std::int64_t lo = 0;
    const std::int64_t hi = s_.ClusterCount;
    Window best;
    if (hi - lo < need_) return best;
    std::int64_t freeTotal = 0;
    for (std::int32_t o : owner_) freeTotal += o == 0;
    std::int64_t fixed = 0, others = 0, own = 0;
    auto account = [&](std::int64_t c, int sign) {
      const std::int32_t o = owner_[AsIndex(c)];
      if (o == kFixed) fixed += sign;
      else if (o == file_) own += sign;
      else if (o > 0) others += sign;
    };
    for (std::int64_t c = lo; c < lo + need_; ++c) account(c, 1);
    for (std::int64_t w = lo;; ++w) {
      const bool reserved = (s_.ReservedZoneEnd > s_.ReservedZoneStart && w < s_.ReservedZoneEnd &&
                             w + need_ > s_.ReservedZoneStart) ||
                            (avoidZone && w < s_.MftZoneEnd && w + need_ > s_.MftZoneStart);
      if (fixed == 0 && !reserved && (best.start < 0 || others < best.othersClusters)) {
        // What leaves the window must find room outside it: the others and
        // the file's own pieces that lie in it out of place (counted whole).
        const std::int64_t freeInside = need_ - others - own;
        if (freeTotal - freeInside >= others + own) best = {w, others};
      }
      if (w + need_ >= hi) break;
      account(w, -1);
      account(w + need_, 1);
    }
    return best;
  }

  bool InWindow(std::int64_t a, std::int64_t length) const { return a < start_ + need_ && a + length > start_; }

  // A free run outside the window (and at or beyond floor_) that holds
  // length clusters, first fit.
  std::int32_t FreeOutsideWindow(std::int64_t length) const {
    for (std::int32_t k = std::max(s_.FreeFirst, 1); k <= s_.FreeLast && AsIndex(k) < s_.FreeLength.size(); ++k) {
      const std::int64_t a = std::max<std::int64_t>(s_.FreeStart[AsIndex(k)], floor_);
      const std::int64_t b = static_cast<std::int64_t>(s_.FreeStart[AsIndex(k)]) + s_.FreeLength[AsIndex(k)];
      if (s_.FreeLength[AsIndex(k)] <= 0 || b <= a) continue;
      if (std::min(b, start_) - a >= length) return static_cast<std::int32_t>(a);
      const std::int64_t after = std::max(a, start_ + need_);
      if (b - after >= length) return static_cast<std::int32_t>(after);
    }
    return -1;
  }

  bool EvacuateOthers() {
    std::vector<std::int32_t> others;
    for (std::int64_t c = start_; c < start_ + need_; ++c) {
      const std::int32_t o = owner_[AsIndex(c)];
      if (o > 0 && o != file_ && (others.empty() || others.back() != o)) others.push_back(o);
    }
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    for (const std::int32_t g : others) {
      if (s_.Errors.CancelRequested) return false;
      if ((s_.File(g).Flags & engine::Fragmented) != 0) {
        // Another fragmented file: only its pieces in the window move.
        if (!VacatePieces(g, false)) return false;
        continue;
      }
      const std::int32_t target = FreeOutsideWindow(engine::ClustersOf(s_, g));
      if (target < 0 || !engine::MoveFile(ctx_, g, target, false)) return false;
      if (InWindow(s_.File(g).FirstCluster, engine::ClustersOf(s_, g))) return false;
    }
    return true;
  }

  // Moves the virtual clusters [vcn, vcn + count) of a file to cluster target.
  bool MovePiece(std::int32_t owner, std::int64_t vcn, std::int64_t count, std::int64_t target) {
    if (count <= 0 || count > std::numeric_limits<std::int32_t>::max() ||
        target > std::numeric_limits<std::int32_t>::max()) {
      return false;
    }
    std::string path;
    auto file = OpenFileByIndex(s_, n_, owner, path, MoveAccessFor(s_, owner));
    if (!file) return false;
    const bool moved = MoveClustersVia(s_, n_, n_.Mover, *file, path, static_cast<std::int32_t>(target), vcn,
                                       static_cast<std::int32_t>(count), MoveAccessFor(s_, owner));
    RefreshFreeSpace(s_, n_);
    if (moved) {
      moved_ += count;
      RunList to;
      to.Add(static_cast<std::int32_t>(target), static_cast<std::int32_t>(count));
      engine::MarkRunsFilled(s_, to);
    }
    return moved;
  }

  // A file's runs with the virtual cluster each begins at.
  bool ReadRuns(std::int32_t owner, RunList& runs, std::vector<std::int64_t>& firstVcns) {
    std::string path;
    auto file = OpenFileByIndex(s_, n_, owner, path, MoveAccessFor(s_, owner));
    if (!file) return false;
    std::vector<std::int64_t> ends;
    std::int64_t vcnCount = 0;
    if (GetFileRuns(s_, n_, owner, path, *file, runs, ends, vcnCount) <= 0) return false;
    firstVcns.assign(runs.Count(), 0);
    for (std::size_t r = 0; r < runs.Count(); ++r) firstVcns[r] = ends[r] - runs.Lengths[r];
    return true;
  }

  // Pieces of a file that lie in the window go outside it (for the file
  // being assembled, only those not already where they belong), so the
  // whole window is free for the fill.
  bool VacatePieces(std::int32_t owner, bool keepPlacedOnes) {
    RunList runs;
    std::vector<std::int64_t> vcns;
    if (!ReadRuns(owner, runs, vcns)) return false;
    for (std::size_t r = 0; r < runs.Count(); ++r) {
      const std::int64_t lcn = runs.Starts[r], length = runs.Lengths[r];
      if (!InWindow(lcn, length) || (keepPlacedOnes && lcn == start_ + vcns[r])) continue;
      for (std::int64_t done = 0; done < length;) {
        // Piece by piece when no single run outside holds it.
        std::int64_t chunk = length - done;
        std::int32_t target = FreeOutsideWindow(chunk);
        while (target < 0 && chunk > 1) target = FreeOutsideWindow(chunk /= 2);
        if (target < 0 || s_.Errors.CancelRequested || !MovePiece(owner, vcns[r] + done, chunk, target)) return false;
        done += chunk;
      }
    }
    if (owner != file_) {
      // The other file's entry follows its pieces; it stays fragmented.
      if (ReadRuns(owner, runs, vcns)) UpdateEntryFromRuns(s_, owner, runs.TotalClusters(), runs);
    }
    return true;
  }

  bool VacateMisplacedPieces() { return VacatePieces(file_, true); }

  bool FillWindow() {
    RunList runs;
    std::vector<std::int64_t> vcns;
    if (!ReadRuns(file_, runs, vcns)) return false;
    for (std::size_t r = 0; r < runs.Count(); ++r) {
      if (runs.Starts[r] == start_ + vcns[r]) continue;
      if (s_.Errors.CancelRequested || !MovePiece(file_, vcns[r], runs.Lengths[r], start_ + vcns[r])) return false;
    }
    return true;
  }

  // The entry, the counters and the map follow the file as it now lies.
  void Settle() {
    RunList runs;
    std::vector<std::int64_t> vcns;
    const bool read = ReadRuns(file_, runs, vcns);
    engine::MarkRunsFreed(s_, ownRuns_, true);
    engine::FileEntry& e = s_.File(file_);
    if (read) {
      UpdateEntryFromRuns(s_, file_, runs.TotalClusters(), runs);
      engine::MarkRunsFilled(s_, runs);
    }
    ctx_.p.TotalMovedClusters += moved_;
    if (moved_ > 0) {
      s_.MovedCount += 1;
      engine::UiOf(s_).FileMoved(file_);
    }
    if (read && runs.Count() == 1 && (e.Flags & engine::Fragmented) != 0) {
      e.Flags &= ~engine::Fragmented;
      engine::UpdateFragCounters(s_, e.Flags, -1, need_);
    }
    RefreshFreeSpace(s_, n_);
    engine::UiOf(s_).RefreshMap();
  }

  DefragContext& ctx_;
  EngineState& s_;
  NtfsState& n_;
  const std::int32_t file_;
  std::int32_t need_ = 0;
  std::vector<std::int32_t> owner_;
  RunList ownRuns_;
  std::int64_t start_ = -1;
  std::int64_t floor_ = 0;
  std::int64_t moved_ = 0;
};

}  // namespace

bool AssembleInWindow(DefragContext& ctx, NtfsState& n, std::int32_t fileIndex) {
  EngineState& s = ctx.s;
  if (fileIndex <= 0 || fileIndex > s.FileTableCount || AsIndex(fileIndex) >= s.FileTable.size()) return false;
  Assembler assembler(ctx, n, fileIndex);
  const bool whole = assembler.Run();
  return whole && (s.File(fileIndex).Flags & engine::Fragmented) == 0;
}

bool VacateRange(DefragContext& ctx, NtfsState& n, std::int32_t fileIndex, std::int64_t start, std::int64_t length,
                 std::int64_t floor) {
  EngineState& s = ctx.s;
  if (fileIndex <= 0 || fileIndex > s.FileTableCount || AsIndex(fileIndex) >= s.FileTable.size()) return false;
  // The assembler's file is none: every piece in the range leaves it.
  Assembler assembler(ctx, n, 0);
  return assembler.VacateRange(fileIndex, start, length, floor);
}

std::int32_t AssembleUnplaceableFiles(DefragContext& ctx, NtfsState& n) {
  EngineState& s = ctx.s;
  if (!s.IsNtfs || !s.IsWinXP || s.IsNt4Or2000 || s.FragmentedLeft <= 0) return 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> candidates;  // (clusters, file)
  for (std::int32_t i = 1; i <= s.FileTableCount && AsIndex(i) < s.FileTable.size(); ++i) {
    const engine::FileEntry& e = s.File(i);
    if ((e.Flags & engine::Fragmented) == 0 || Blocked(s, i) || e.SizeSectors <= 0) continue;
    const std::int32_t clusters = engine::ClustersOf(s, i);
    if (engine::FindRunForFile(s, s.FreeFirst, clusters) != 0) continue;
    candidates.emplace_back(clusters, i);
  }
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::int32_t whole = 0;
  for (const auto& [clusters, file] : candidates) {
    if (s.Errors.CancelRequested) break;
    if (AssembleInWindow(ctx, n, file)) ++whole;
  }
  return whole;
}

}  // namespace zarnix::ntfs
