#include "engine/StartLists.h"

#include <algorithm>

#include "engine/FreeSegments.h"
#include "engine/IndexCast.h"
#include "engine/MoveLog.h"

namespace zarnix::engine {
namespace {

bool HitByNoMoveMask(const EngineState& s, const FileEntry& e) { return (e.Flags & s.NoMoveMask) != 0; }

// Fragmented movable folders are left to a separate folder step only for
// FAT volumes under NT; elsewhere the count is dropped again. There the
// mask holds Folder itself (the move loop leaves folders to that step), so
// "movable" is judged without that bit.
void CountFragmentedFolder(EngineState& s, const FileEntry& e) {
  if ((e.Flags & Folder) && (e.Flags & Fragmented) && (e.Flags & s.NoMoveMask & ~Folder) == 0) {
    s.FragmentedFolders += 1;
  }
}

void SettleFragmentedFolders(EngineState& s) {
  if (!(s.IsWinNT && !s.IsNtfs)) s.FragmentedFolders = 0;
}

// Sorts a list built in ascending file order into (Cluster, FileIndex)
// order, the order SortPairs gives: a stable sort by cluster keeps the
// file order among equal clusters. Long lists go by two counting passes
// over 16-bit halves of the cluster, which the packing's rebuilds of
// every movable file's start made the largest part of its time.
void SortBuiltList(std::vector<ClusterFilePair>& list) {
  constexpr std::size_t kRadixFrom = 4096;
  if (list.size() < kRadixFrom) {
    SortPairs(list, list.size());
    return;
  }
  // Signed clusters in unsigned order: the sign bit flipped.
  const auto key = [](const ClusterFilePair& p) { return static_cast<std::uint32_t>(p.Cluster) ^ 0x80000000u; };
  std::vector<ClusterFilePair> other(list.size());
  std::vector<std::size_t> count(65536 + 1);
  for (const int shift : {0, 16}) {
    std::fill(count.begin(), count.end(), std::size_t{0});
    for (const ClusterFilePair& p : list) ++count[((key(p) >> shift) & 0xFFFFu) + 1];
    for (std::size_t b = 1; b < count.size(); ++b) count[b] += count[b - 1];
    for (const ClusterFilePair& p : list) other[count[(key(p) >> shift) & 0xFFFFu]++] = p;
    list.swap(other);
  }
}

template <typename Keep>
void BuildList(EngineState& s, std::vector<ClusterFilePair>& out, Keep keep) {
  out.clear();
  s.FragmentedFolders = 0;
  for (std::int32_t i = 1; i <= s.FileTableCount && AsIndex(i) < s.FileTable.size(); ++i) {
    const FileEntry& e = s.File(i);
    CountFragmentedFolder(s, e);
    if (keep(e)) out.push_back(ClusterFilePair{e.FirstCluster, i});
  }
  SettleFragmentedFolders(s);
  UiOf(s).ServiceUi();
  SortBuiltList(out);
}

// The start of the first free run at or after p, or past the last cluster.
std::int32_t FirstFreeBeyond(const EngineState& s, std::int32_t p) {
  const std::int32_t slot = FindFreeAtOrAfter(s, p);
  if (slot >= 1 && s.FreeLength[AsIndex(slot)] > 0 && s.FreeStart[AsIndex(slot)] >= p) {
    return s.FreeStart[AsIndex(slot)];
  }
  return s.LastCluster + 1;
}

bool KeptForPacking(const EngineState& s, const FileEntry& e, std::int32_t firstFreeBeyond, std::int32_t limit,
                    std::int32_t maxSectors) {
  if (e.SizeSectors <= 0 || e.SizeSectors > maxSectors || HitByNoMoveMask(s, e)) return false;
  if (e.FirstCluster >= limit) return false;
  return e.FirstCluster > firstFreeBeyond || (e.Flags & Fragmented) != 0;
}

// A list built otherwise: the next packing list is built in full.
void ForgetRefreshable(EngineState& s) {
  ClearNotedFiles(s);
  s.Packing.listValid = false;
  s.Packing.classesValid = false;
}

}  // namespace

void SortPairs(std::vector<ClusterFilePair>& list, std::size_t count) {
  count = std::min(count, list.size());
  std::sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(count),
            [](const ClusterFilePair& a, const ClusterFilePair& b) {
              return a.Cluster != b.Cluster ? a.Cluster < b.Cluster : a.FileIndex < b.FileIndex;
            });
}

void BuildMovableForPacking(EngineState& s, std::int32_t p, std::int32_t limit,
                            std::int32_t maxSectors) {
  ForgetRefreshable(s);
  const std::int32_t firstFreeBeyond = FirstFreeBeyond(s, p);
  BuildList(s, s.MovableByStart, [&](const FileEntry& e) { return KeptForPacking(s, e, firstFreeBeyond, limit, maxSectors); });
}

void NoteFileChanged(EngineState& s, std::int32_t file) {
  EngineState::PackingRebuild& r = s.Packing;
  if ((!r.listValid && !r.classesValid) || file <= 0) return;
  if (r.touchedMark.size() <= AsIndex(file)) r.touchedMark.resize(AsIndex(file) + 1, 0);
  if (r.touchedMark[AsIndex(file)] != 0) return;
  r.touchedMark[AsIndex(file)] = 1;
  r.touched.push_back(file);
}

void ClearNotedFiles(EngineState& s) {
  EngineState::PackingRebuild& r = s.Packing;
  for (const std::int32_t f : r.touched) r.touchedMark[AsIndex(f)] = 0;
  r.touched.clear();
  r.dropped.clear();
  r.added.clear();
  r.classDiff = false;
}

void RefreshMovableForPacking(EngineState& s, std::int32_t p, std::int32_t limit, std::int32_t maxSectors) {
  EngineState::PackingRebuild& r = s.Packing;
  const std::int32_t firstFreeBeyond = FirstFreeBeyond(s, p);
  // Fragmented folders are counted over every file by the full build, and
  // a free run appearing below the last one would bring back files the
  // refresh never looks at.
  const bool refreshable = r.listValid && r.from == p && r.limit == limit && r.maxSectors == maxSectors &&
                           r.fileCount == s.FileTableCount && r.noMoveMask == s.NoMoveMask &&
                           firstFreeBeyond >= r.firstFreeBeyond && !(s.IsWinNT && !s.IsNtfs);
  if (!refreshable) {
    BuildMovableForPacking(s, p, limit, maxSectors);
    r.listValid = true;
    r.from = p;
    r.limit = limit;
    r.maxSectors = maxSectors;
    r.fileCount = s.FileTableCount;
    r.noMoveMask = s.NoMoveMask;
    r.firstFreeBeyond = firstFreeBeyond;
    return;
  }
  // The files changed since, as the full build would take them.
  std::vector<ClusterFilePair> fresh;
  for (const std::int32_t f : r.touched) {
    if (f >= 1 && f <= s.FileTableCount && AsIndex(f) < s.FileTable.size() &&
        KeptForPacking(s, s.File(f), firstFreeBeyond, limit, maxSectors)) {
      fresh.push_back(ClusterFilePair{s.File(f).FirstCluster, f});
    }
  }
  SortPairs(fresh, fresh.size());
  for (const ClusterFilePair& pair : fresh) r.added.push_back(pair.FileIndex);
  // The others kept where they were, less those the first free run passed.
  std::vector<ClusterFilePair> merged;
  merged.reserve(s.MovableByStart.size() + fresh.size());
  const auto before = [](const ClusterFilePair& a, const ClusterFilePair& b) {
    return a.Cluster != b.Cluster ? a.Cluster < b.Cluster : a.FileIndex < b.FileIndex;
  };
  auto next = fresh.begin();
  for (const ClusterFilePair& pair : s.MovableByStart) {
    const std::int32_t f = pair.FileIndex;
    if (AsIndex(f) < r.touchedMark.size() && r.touchedMark[AsIndex(f)] != 0) continue;
    if (!(pair.Cluster > firstFreeBeyond || (s.File(f).Flags & Fragmented) != 0)) {
      r.dropped.push_back(f);
      continue;
    }
    for (; next != fresh.end() && before(*next, pair); ++next) merged.push_back(*next);
    merged.push_back(pair);
  }
  merged.insert(merged.end(), next, fresh.end());
  s.MovableByStart = std::move(merged);
  s.FragmentedFolders = 0;
  UiOf(s).ServiceUi();
  r.firstFreeBeyond = firstFreeBeyond;
  if (r.classesValid) {
    r.classDiff = true;  // the size classes follow touched and dropped
  } else {
    ClearNotedFiles(s);
  }
}

void BuildMovableByMask(EngineState& s, std::uint32_t mask, std::uint32_t value) {
  ForgetRefreshable(s);
  BuildList(s, s.MovableByStart,
            [&](const FileEntry& e) { return e.SizeSectors > 0 && (e.Flags & mask) == value; });
}

void BuildFragmentedByStart(EngineState& s) {
  BuildList(s, s.FragmentedByStart, [&](const FileEntry& e) {
    return (e.Flags & Fragmented) != 0 && !HitByNoMoveMask(s, e);
  });
}

std::int32_t FileAtCluster(const EngineState& s, std::int32_t c) {
  const std::int32_t logged = LoggedFileAt(s, c);
  if (logged != 0) return logged;
  auto it = std::lower_bound(s.MovableByStart.begin(), s.MovableByStart.end(), c,
                             [](const ClusterFilePair& p, std::int32_t v) { return p.Cluster < v; });
  for (; it != s.MovableByStart.end() && it->Cluster == c; ++it) {
    const std::int32_t f = it->FileIndex;
    if (f >= 1 && f <= s.FileTableCount && AsIndex(f) < s.FileTable.size() &&
        s.File(f).FirstCluster == c) {
      return f;
    }
  }
  return 0;
}

}  // namespace zarnix::engine
