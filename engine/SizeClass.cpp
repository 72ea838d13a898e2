#include "engine/SizeClass.h"

#include "engine/IndexCast.h"

namespace zarnix::engine {
namespace {

bool ValidFile(const EngineState& s, std::int32_t file) {
  return file >= 1 && file <= s.FileTableCount && AsIndex(file) < s.FileTable.size() &&
         AsIndex(file) < s.SizeClassNext.size();
}

void EnsureNextSized(EngineState& s) {
  const std::size_t need = AsIndex(s.FileTableCount) + 1;
  if (s.SizeClassNext.size() < need) s.SizeClassNext.resize(need, 0);
}

}  // namespace

void FillSizeClassLimits(EngineState& s) {
  s.SizeClassLimit[0] = 0;
  for (int k = 1; k <= 64; ++k) s.SizeClassLimit[AsIndex(k)] = k;
  std::int32_t limit = 64;
  for (int k = 65; k <= kSizeClassCount; ++k) {
    limit *= 2;
    s.SizeClassLimit[AsIndex(k)] = limit;
  }
}

std::int32_t SizeClassFor(const EngineState& s, std::int64_t clusters) {
  if (clusters <= 0) return 0;
  if (clusters <= 64) return static_cast<std::int32_t>(clusters);
  for (int k = 65; k <= kSizeClassCount; ++k) {
    if (s.SizeClassLimit[AsIndex(k)] >= clusters) return k;
  }
  return kSizeClassCount;
}

void BuildSizeClasses(EngineState& s) {
  if (s.SizeClassLimit[1] != 1) FillSizeClassLimits(s);
  s.SizeClassHead.fill(0);
  s.SizeClassNext.assign(AsIndex(s.FileTableCount) + 1, 0);
  // Walking the ascending start list and pushing at the head leaves each
  // class in descending start order.
  for (const ClusterFilePair& pair : s.MovableByStart) {
    const std::int32_t file = pair.FileIndex;
    if (!ValidFile(s, file)) continue;
    if (HasTopBit(s.File(file).Flags)) continue;
    const std::int32_t cls = SizeClassFor(s, ClustersOf(s, file));
    s.SizeClassNext[AsIndex(file)] = s.SizeClassHead[AsIndex(cls)];
    s.SizeClassHead[AsIndex(cls)] = file;
  }
}

void UnlinkFromClass(EngineState& s, std::int32_t cls, std::int32_t file, std::int32_t predecessor) {
  if (cls < 0 || cls > kSizeClassCount + 1 || !ValidFile(s, file)) return;
  const std::int32_t next = s.SizeClassNext[AsIndex(file)];
  if (predecessor == 0) {
    if (s.SizeClassHead[AsIndex(cls)] == file) s.SizeClassHead[AsIndex(cls)] = next;
  } else if (ValidFile(s, predecessor) && s.SizeClassNext[AsIndex(predecessor)] == file) {
    s.SizeClassNext[AsIndex(predecessor)] = next;
  } else {
    return;
  }
  s.SizeClassNext[AsIndex(file)] = 0;
}

void InsertInClass(EngineState& s, std::int32_t cls, std::int32_t file) {
  EnsureNextSized(s);
  if (cls < 0 || cls > kSizeClassCount + 1 || !ValidFile(s, file)) return;
  if (HasTopBit(s.File(file).Flags)) return;
  const std::int32_t start = s.File(file).FirstCluster;
  std::int32_t pred = 0;
  std::int32_t cur = s.SizeClassHead[AsIndex(cls)];
  // Bounded by the table size, so a damaged link cannot loop forever.
  for (std::int32_t steps = 0; cur != 0 && steps <= s.FileTableCount; ++steps) {
    if (!ValidFile(s, cur) || s.File(cur).FirstCluster < start) break;
    pred = cur;
    cur = s.SizeClassNext[AsIndex(cur)];
  }
  s.SizeClassNext[AsIndex(file)] = cur;
  if (pred == 0) {
    s.SizeClassHead[AsIndex(cls)] = file;
  } else {
    s.SizeClassNext[AsIndex(pred)] = file;
  }
}

bool RemoveAndReinsert(EngineState& s, std::int32_t file, bool remove, bool insert) {
  EnsureNextSized(s);
  if (!ValidFile(s, file)) return false;
  const std::int32_t cls = SizeClassFor(s, ClustersOf(s, file));
  bool found = true;
  if (remove) {
    found = false;
    std::int32_t pred = 0;
    std::int32_t cur = s.SizeClassHead[AsIndex(cls)];
    for (std::int32_t steps = 0; cur != 0 && steps <= s.FileTableCount; ++steps) {
      if (cur == file) {
        UnlinkFromClass(s, cls, file, pred);
        found = true;
        break;
      }
      if (!ValidFile(s, cur)) break;
      pred = cur;
      cur = s.SizeClassNext[AsIndex(cur)];
    }
  }
  if (insert) InsertInClass(s, cls, file);
  return found;
}

}  // namespace zarnix::engine
