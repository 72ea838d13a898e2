#include "engine/SizeClass.h"

#include "engine/IndexCast.h"
#include "engine/SizeClassOrder.h"
#include "engine/StartLists.h"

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
    s.SizeClassIndex.GrowFiles(need);
  }
}

// The index answers only while the back links are kept: whoever set the
// lists up otherwise left it behind.
bool IndexUsable(const EngineState& s) { return LinksKnown(s) && s.SizeClassIndex.Valid(); }

// Links file into cls between pred (0: at the head) and cur.
void LinkBetween(EngineState& s, std::int32_t cls, std::int32_t file, std::int32_t pred, std::int32_t cur) {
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

// Where the index puts a file starting at start, checked against what the
// walk from the head would see there: the member before starts at start or
// above, the one after below it. Members keep the start they were linked
// with, so this holds unless a member moved without being re-linked; then
// the walk decides. False when the index does not answer.
bool IndexedPlace(EngineState& s, std::int32_t cls, std::int32_t file, std::int32_t start, std::int32_t& pred,
                  std::int32_t& cur, SizeClassOrder::Key& key) {
  if (!IndexUsable(s)) return false;
  if (s.SizeClassLinked[AsIndex(file)] != 0) return false;  // linked already: the walk's links decide
  key = s.SizeClassIndex.NextInsertKey(start);
  pred = s.SizeClassIndex.Above(cls, key);
  if (pred != 0 && (!ValidFile(s, pred) || s.SizeClassLinked[AsIndex(pred)] != cls + 1 ||
                    s.File(pred).FirstCluster < start)) {
    return false;
  }
  cur = pred == 0 ? s.SizeClassHead[AsIndex(cls)] : s.SizeClassNext[AsIndex(pred)];
  return cur == 0 || (ValidFile(s, cur) && s.File(cur).FirstCluster < start);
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

namespace {

// UnlinkFromClass without recording the file for the packing's refresh
// (which calls it while it follows those records).
void UnlinkQuietly(EngineState& s, std::int32_t cls, std::int32_t file, std::int32_t predecessor);

// The classes brought to what BuildSizeClasses gives for the refreshed
// list: the files that left it or changed since are taken out, those of
// them in it linked in again where their start puts them. Every member
// then has the key the build gives it (start, file), so the lists are the
// build's exactly.
void RefreshSizeClasses(EngineState& s) {
  EngineState::PackingRebuild& r = s.Packing;
  for (const std::vector<std::int32_t>* files : {&r.dropped, &r.touched}) {
    for (const std::int32_t f : *files) {
      if (!ValidFile(s, f) || s.SizeClassLinked[AsIndex(f)] == 0) continue;
      UnlinkQuietly(s, s.SizeClassLinked[AsIndex(f)] - 1, f, s.SizeClassPrev[AsIndex(f)]);
    }
  }
  s.SizeClassIndex.ResetRanks();
  for (const std::int32_t f : r.added) {
    if (!ValidFile(s, f) || HasTopBit(s.File(f).Flags)) continue;
    const std::int32_t cls = SizeClassFor(s, ClustersOf(s, f));
    const SizeClassOrder::Key key{s.File(f).FirstCluster, f};
    const std::int32_t pred = s.SizeClassIndex.Above(cls, key);
    const std::int32_t cur = pred == 0 ? s.SizeClassHead[AsIndex(cls)] : s.SizeClassNext[AsIndex(pred)];
    LinkBetween(s, cls, f, pred, cur);
    s.SizeClassIndex.Insert(cls, f, key);
  }
}

}  // namespace

void BuildSizeClasses(EngineState& s) {
  if (s.SizeClassLimit[1] != 1) FillSizeClassLimits(s);
  EngineState::PackingRebuild& r = s.Packing;
  if (r.classDiff && r.classesValid && r.listValid && IndexUsable(s) &&
      s.SizeClassNext.size() == AsIndex(s.FileTableCount) + 1) {
    RefreshSizeClasses(s);
    ClearNotedFiles(s);
    return;
  }
  ClearNotedFiles(s);
  r.classesValid = r.listValid;
  s.SizeClassHead.fill(0);
  s.SizeClassNext.assign(AsIndex(s.FileTableCount) + 1, 0);
  s.SizeClassPrev.assign(AsIndex(s.FileTableCount) + 1, 0);
  s.SizeClassLinked.assign(AsIndex(s.FileTableCount) + 1, 0);
  s.SizeClassIndex.Reset(AsIndex(kSizeClassCount) + 2, AsIndex(s.FileTableCount) + 1);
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
    // Ascending starts, ties by ascending file: each key above the last,
    // and the list's order (the later pushed first) is the keys' descending.
    s.SizeClassIndex.Insert(cls, file, SizeClassOrder::Key{pair.Cluster, file});
  }
}

void UnlinkFromClass(EngineState& s, std::int32_t cls, std::int32_t file, std::int32_t predecessor) {
  NoteFileChanged(s, file);
  UnlinkQuietly(s, cls, file, predecessor);
}

namespace {

void UnlinkQuietly(EngineState& s, std::int32_t cls, std::int32_t file, std::int32_t predecessor) {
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
    if (s.SizeClassIndex.Valid()) s.SizeClassIndex.Erase(cls, file);
  }
}
}  // namespace

void InsertInClass(EngineState& s, std::int32_t cls, std::int32_t file) {
  EnsureNextSized(s);
  if (cls < 0 || cls > kSizeClassCount + 1 || !ValidFile(s, file)) return;
  if (HasTopBit(s.File(file).Flags)) return;
  NoteFileChanged(s, file);
  const std::int32_t start = s.File(file).FirstCluster;
  std::int32_t pred = 0;
  std::int32_t cur = 0;
  SizeClassOrder::Key key;
  if (IndexedPlace(s, cls, file, start, pred, cur, key)) {
    LinkBetween(s, cls, file, pred, cur);
    s.SizeClassIndex.Insert(cls, file, key);
    return;
  }
  // The walk: the lists were set up without the index, or a member lies
  // elsewhere than the index holds it; the index no longer follows them.
  s.SizeClassIndex.Invalidate();
  cur = s.SizeClassHead[AsIndex(cls)];
  // Bounded by the table size, so a damaged link cannot loop forever.
  for (std::int32_t steps = 0; cur != 0 && steps <= s.FileTableCount; ++steps) {
    if (!ValidFile(s, cur) || s.File(cur).FirstCluster < start) break;
    pred = cur;
    cur = s.SizeClassNext[AsIndex(cur)];
  }
  LinkBetween(s, cls, file, pred, cur);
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
