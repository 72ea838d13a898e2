#include "engine/SizeClass.h"

#include "engine/IndexCast.h"

namespace zarnix::engine {
namespace {

bool ValidFile(const EngineState& s, std::int32_t file) {
  return file >= 1 && file <= s.FileTableCount && AsIndex(file) < s.FileTable.size() &&
         AsIndex(file) < s.SizeClassNext.size();
}

// True while SizeClassPrev and SizeClassLinked describe the lists.
bool LinksKnown(const EngineState& s) {
  return !s.SizeClassLinked.empty() && s.SizeClassLinked.size() == s.SizeClassNext.size() &&
         s.SizeClassPrev.size() == s.SizeClassNext.size();
}

void EnsureNextSized(EngineState& s) {
  const std::size_t need = AsIndex(s.FileTableCount) + 1;
  if (s.SizeClassNext.size() >= need) return;
  const bool known = LinksKnown(s);
  s.SizeClassNext.resize(need, 0);
  if (known) {
    s.SizeClassPrev.resize(need, 0);
    s.SizeClassLinked.resize(need, 0);
  }
}

// The member before file in cls, when file is linked there; -1 when it
// is not; -2 when the links do not tell (the list must be walked).
std::int32_t LinkedPredecessor(const EngineState& s, std::int32_t cls, std::int32_t file) {
  if (!LinksKnown(s)) return -2;
  if (s.SizeClassLinked[AsIndex(file)] != cls + 1) return -1;
  const std::int32_t pred = s.SizeClassPrev[AsIndex(file)];
  const bool linked = pred == 0 ? s.SizeClassHead[AsIndex(cls)] == file
                                : ValidFile(s, pred) && s.SizeClassNext[AsIndex(pred)] == file;
  return linked ? pred : -2;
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
  s.SizeClassPrev.assign(AsIndex(s.FileTableCount) + 1, 0);
  s.SizeClassLinked.assign(AsIndex(s.FileTableCount) + 1, 0);
  // Walking the ascending start list and pushing at the head leaves each
  // class in descending start order.
  for (const ClusterFilePair& pair : s.MovableByStart) {
    const std::int32_t file = pair.FileIndex;
    if (!ValidFile(s, file)) continue;
    if (HasTopBit(s.File(file).Flags)) continue;
    const std::int32_t cls = SizeClassFor(s, ClustersOf(s, file));
    const std::int32_t head = s.SizeClassHead[AsIndex(cls)];
    s.SizeClassNext[AsIndex(file)] = head;
    s.SizeClassHead[AsIndex(cls)] = file;
    if (head != 0) s.SizeClassPrev[AsIndex(head)] = file;
    s.SizeClassPrev[AsIndex(file)] = 0;
    s.SizeClassLinked[AsIndex(file)] = cls + 1;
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
  if (LinksKnown(s)) {
    if (next != 0 && AsIndex(next) < s.SizeClassPrev.size()) s.SizeClassPrev[AsIndex(next)] = predecessor;
    s.SizeClassPrev[AsIndex(file)] = 0;
    s.SizeClassLinked[AsIndex(file)] = 0;
  }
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
  if (LinksKnown(s)) {
    if (cur != 0 && AsIndex(cur) < s.SizeClassPrev.size()) s.SizeClassPrev[AsIndex(cur)] = file;
    s.SizeClassPrev[AsIndex(file)] = pred;
    s.SizeClassLinked[AsIndex(file)] = cls + 1;
  }
}

bool RemoveAndReinsert(EngineState& s, std::int32_t file, bool remove, bool insert) {
  EnsureNextSized(s);
  if (!ValidFile(s, file)) return false;
  const std::int32_t cls = SizeClassFor(s, ClustersOf(s, file));
  bool found = true;
  const std::int32_t linkedPred = remove ? LinkedPredecessor(s, cls, file) : -2;
  if (remove && linkedPred >= -1) {
    found = linkedPred >= 0;
    if (found) UnlinkFromClass(s, cls, file, linkedPred);
  } else if (remove) {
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
