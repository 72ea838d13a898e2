#include "engine/FreeSegments.h"

#include "engine/IndexCast.h"

#include <algorithm>

namespace zarnix::engine {

void SetFreeSlot(EngineState& s, std::int32_t slot, std::int32_t start, std::int32_t length) {
  s.FreeStart[AsIndex(slot)] = start;
  SetFreeLength(s, slot, length);
}

void SetFreeLength(EngineState& s, std::int32_t slot, std::int32_t length) {
  s.FreeLength[AsIndex(slot)] = length;
  s.FreeIndex.Set(slot, length);
}

namespace {

bool IsHole(const EngineState& s, std::int32_t slot) { return s.FreeLength[AsIndex(slot)] <= 0; }

std::int64_t EndOf(const EngineState& s, std::int32_t slot) {
  return static_cast<std::int64_t>(s.FreeStart[AsIndex(slot)]) + s.FreeLength[AsIndex(slot)];
}

// Makes room for one more slot above FreeLast, growing by a fifth plus 100.
void EnsureSpareSlot(EngineState& s) {
  const std::size_t needed = AsIndex(s.FreeLast) + 2;  // slot 0 + slots 1..FreeLast + one more
  if (s.FreeStart.size() < needed) {
    const std::size_t grown = AsIndex(s.FreeLast) + AsIndex(s.FreeLast) / 5 + 100 + 1;
    s.FreeStart.resize(std::max(grown, needed), 0);
    s.FreeLength.resize(std::max(grown, needed), 0);
  }
}

// Last slot in 1..FreeLast whose start is <= c (holes included); 0 if none.
std::int32_t LastStartAtOrBelow(const EngineState& s, std::int32_t c) {
  std::int32_t lo = 1, hi = s.FreeLast, found = 0;
  while (lo <= hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    if (s.FreeStart[AsIndex(mid)] <= c) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

std::int32_t MergedLengthClamp(std::int64_t v) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(v, kMaxInt32));
}

void LowerFreeFirst(EngineState& s, std::int32_t slot) {
  if (s.FreeFirst <= 0 || slot < s.FreeFirst) s.FreeFirst = slot;
  SkipLeadingHoles(s);
}

// Inserts without the RetryDefrag check; returns the slot or 0.
std::int32_t InsertRun(EngineState& s, std::int32_t start, std::int32_t length) {
  if (length <= 0 || start < 0) return 0;
  const std::int64_t end = static_cast<std::int64_t>(start) + length;
  const std::int32_t below = LastStartAtOrBelow(s, start);  // j - 1
  const std::int32_t j = below + 1;                         // first slot starting above start

  // The nearest non-holes at or below and above.
  const std::int32_t p = below >= 1 ? s.FreeIndex.LastAtLeast(below, 1) : 0;
  std::int32_t n = s.FreeIndex.FirstAtLeast(j, 1);
  if (n > s.FreeLast) n = 0;

  // Refuse overlaps: the run would already be (partly) free.
  if (p >= 1 && EndOf(s, p) > start) return 0;
  if (n >= 1 && s.FreeStart[AsIndex(n)] < end) return 0;

  const bool touchPrev = p >= 1 && EndOf(s, p) == start;
  const bool touchNext = n >= 1 && s.FreeStart[AsIndex(n)] == end;
  std::int32_t slot = 0;

  if (touchPrev && touchNext) {
    SetFreeLength(s, p, MergedLengthClamp(EndOf(s, n) - s.FreeStart[AsIndex(p)]));
    SetFreeLength(s, n, 0);  // the bridged run becomes a hole
    slot = p;
  } else if (touchPrev) {
    SetFreeLength(s, p, MergedLengthClamp(static_cast<std::int64_t>(s.FreeLength[AsIndex(p)]) + length));
    slot = p;
  } else {
    // A slot between p and n: a hole just below the insertion point, a hole
    // just above it, or a new slot opened by shifting the tail up.
    const std::int32_t holeBelow = (below > p && below >= 1) ? below : 0;
    const std::int32_t holeAbove = (j <= s.FreeLast && (n == 0 || j < n)) ? j : 0;
    std::int64_t newLength = length;
    if (touchNext) {
      newLength += s.FreeLength[AsIndex(n)];
    }
    if (holeBelow) {
      slot = holeBelow;
    } else if (holeAbove) {
      slot = holeAbove;
    } else if (touchNext) {
      slot = n;  // no hole between: the next run simply starts earlier
    } else {
      // The runs from j up to the nearest hole move up one slot into it;
      // only without a hole above does the list grow. Moves leave a hole
      // for every run they use up, so the shift is short where shifting
      // the whole tail cost a pass over the list for each freed run.
      const std::int32_t h = std::min(s.FreeIndex.FirstHoleAtOrAfter(j), s.FreeLast + 1);
      if (h > s.FreeLast) {
        EnsureSpareSlot(s);
        s.FreeLast += 1;
      }
      std::copy_backward(s.FreeStart.begin() + j, s.FreeStart.begin() + h, s.FreeStart.begin() + h + 1);
      std::copy_backward(s.FreeLength.begin() + j, s.FreeLength.begin() + h, s.FreeLength.begin() + h + 1);
      // j .. h - 1 held no hole (h is the first), nor do they after the shift.
      s.FreeIndex.SetRange(j + 1, std::span<const std::int32_t>(s.FreeLength).subspan(AsIndex(j) + 1, AsIndex(h - j)),
                           true);
      slot = j;
    }
    if (touchNext && slot != n) SetFreeLength(s, n, 0);
    SetFreeSlot(s, slot, start, MergedLengthClamp(newLength));
  }
  LowerFreeFirst(s, slot);
  return slot;
}

}  // namespace

void ClearFreeSegments(EngineState& s) {
  s.FreeStart.assign(1, 0);
  s.FreeLength.assign(1, 0);
  s.FreeIndex.Clear();
  s.FreeFirst = 0;
  s.FreeLast = 0;
}

bool AppendFreeSegment(EngineState& s, std::int32_t start, std::int32_t length) {
  if (length <= 0 || start < 0) return false;
  if (s.FreeStart.empty()) ClearFreeSegments(s);
  if (s.FreeLast >= 1) {
    // Must lie above the last run and not touch it (a touching run extends it).
    const std::int64_t lastEnd = EndOf(s, s.FreeLast);
    if (start < lastEnd || start <= s.FreeStart[AsIndex(s.FreeLast)]) return false;
    if (start == lastEnd && !IsHole(s, s.FreeLast)) {
      SetFreeLength(s, s.FreeLast,
                    MergedLengthClamp(static_cast<std::int64_t>(s.FreeLength[AsIndex(s.FreeLast)]) + length));
      return true;
    }
  }
  if (s.FreeStart.size() < AsIndex(s.FreeLast) + 2) {
    const std::size_t grown = AsIndex(s.FreeLast) + 501;
    s.FreeStart.resize(grown, 0);
    s.FreeLength.resize(grown, 0);
  }
  s.FreeLast += 1;
  SetFreeSlot(s, s.FreeLast, start, length);
  if (s.FreeFirst == 0) s.FreeFirst = s.FreeLast;
  return true;
}

std::int32_t FindFreeAtOrAfter(const EngineState& s, std::int32_t c) {
  if (s.FreeLast <= 0) return 0;
  std::int32_t slot = LastStartAtOrBelow(s, c);
  if (slot == 0) slot = 1;
  // Slots above it start above c: the first non-hole among them, unless
  // this one is a run starting at c.
  if (slot >= s.FreeLast || (!IsHole(s, slot) && s.FreeStart[AsIndex(slot)] >= c)) return slot;
  const std::int32_t next = s.FreeIndex.FirstAtLeast(slot + 1, 1);
  return next == 0 || next > s.FreeLast ? s.FreeLast : next;
}

std::int32_t FindFreeSlotContaining(const EngineState& s, std::int32_t c) {
  std::int32_t slot = LastStartAtOrBelow(s, c);
  // Holes keep their starts; the run holding c is the nearest non-hole below.
  if (slot >= 1) slot = s.FreeIndex.LastAtLeast(slot, 1);
  if (slot >= 1 && c < EndOf(s, slot)) return slot;
  return 0;
}

bool IsRangeFree(const EngineState& s, std::int32_t first, std::int32_t last) {
  if (last < first) return false;
  const std::int32_t slot = FindFreeSlotContaining(s, first);
  return slot != 0 && static_cast<std::int64_t>(last) < EndOf(s, slot);
}

std::int32_t InsertFreeRun(EngineState& s, std::int32_t start, std::int32_t length) {
  if (s.FreeStart.empty()) ClearFreeSegments(s);
  const std::int32_t slot = InsertRun(s, start, length);
  if (slot != 0 && s.FreeLength[AsIndex(slot)] >= s.SmallestUnplaced) s.RetryDefrag = true;
  return slot;
}

void SkipLeadingHoles(EngineState& s) {
  if (s.FreeFirst < 1) s.FreeFirst = s.FreeLast >= 1 ? 1 : 0;
  if (s.FreeFirst >= 1 && s.FreeFirst < s.FreeLast && IsHole(s, s.FreeFirst)) {
    const std::int32_t next = s.FreeIndex.FirstAtLeast(s.FreeFirst, 1);
    s.FreeFirst = next == 0 || next > s.FreeLast ? s.FreeLast : next;
  }
}

std::int32_t TakeFromSlotFront(EngineState& s, std::int32_t slot, std::int32_t n) {
  if (slot < 1 || slot > s.FreeLast || n <= 0) return slot;
  n = std::min(n, s.FreeLength[AsIndex(slot)]);
  if (n == s.FreeLength[AsIndex(slot)]) {
    // Used up: the hole keeps its old start, which stays strictly between
    // its neighbours' starts.
    SetFreeLength(s, slot, 0);
    SkipLeadingHoles(s);
    return slot;
  }
  const std::int32_t newStart = s.FreeStart[AsIndex(slot)] + n;
  const std::int32_t newLength = s.FreeLength[AsIndex(slot)] - n;
  // Holes keep their starts, and a merge may have left hole starts inside
  // this run. Moving the start past them would break the ascending order, so
  // the shortened run moves into the highest such hole and this slot becomes
  // the hole instead.
  std::int32_t target = slot;
  for (std::int32_t k = slot + 1; k <= s.FreeLast && IsHole(s, k) && s.FreeStart[AsIndex(k)] <= newStart; ++k) {
    target = k;
  }
  if (target != slot) SetFreeLength(s, slot, 0);
  SetFreeSlot(s, target, newStart, newLength);
  SkipLeadingHoles(s);
  return target;
}

void TakeFromSlotBack(EngineState& s, std::int32_t slot, std::int32_t n) {
  if (slot < 1 || slot > s.FreeLast || n <= 0) return;
  n = std::min(n, s.FreeLength[AsIndex(slot)]);
  SetFreeLength(s, slot, s.FreeLength[AsIndex(slot)] - n);
  if (s.FreeLength[AsIndex(slot)] == 0) SkipLeadingHoles(s);
}

bool RemoveFreeRange(EngineState& s, std::int32_t start, std::int32_t length) {
  if (length <= 0) return false;
  const std::int32_t slot = FindFreeSlotContaining(s, start);
  if (slot == 0) return false;
  const std::int64_t end = static_cast<std::int64_t>(start) + length;
  const std::int64_t slotEnd = EndOf(s, slot);
  if (end > slotEnd) return false;
  if (start == s.FreeStart[AsIndex(slot)]) {
    TakeFromSlotFront(s, slot, length);
  } else if (end == slotEnd) {
    TakeFromSlotBack(s, slot, length);
  } else {
    SetFreeLength(s, slot, start - s.FreeStart[AsIndex(slot)]);
    InsertRun(s, static_cast<std::int32_t>(end), static_cast<std::int32_t>(slotEnd - end));
  }
  return true;
}

std::int64_t ListedFreeClusters(const EngineState& s) {
  std::int64_t sum = 0;
  for (std::int32_t k = 1; k <= s.FreeLast && AsIndex(k) < s.FreeLength.size(); ++k) {
    sum += std::max(0, s.FreeLength[AsIndex(k)]);
  }
  return sum;
}

void ShiftReservedZone(EngineState& s, std::int32_t c, std::int32_t n) {
  if (n <= 0 || s.ReservedZoneEnd <= s.ReservedZoneStart) return;
  const std::int64_t runEnd = static_cast<std::int64_t>(c) + n;
  // Only a run that overlaps the zone shifts it.
  if (runEnd <= s.ReservedZoneStart || c >= s.ReservedZoneEnd) return;
  const std::int32_t zoneLength = s.ReservedZoneEnd - s.ReservedZoneStart;
  if (s.MftZoneStart < s.ReservedZoneEnd) {
    if (!s.IsNtfs || (c - s.ReservedZoneStart >= 16 && n <= 16)) {
      s.ReservedZoneEnd += n;
    } else {
      s.ReservedZoneStart = static_cast<std::int32_t>(runEnd);
      s.ReservedZoneEnd = s.ReservedZoneStart + zoneLength;
    }
  } else {
    if (n > 16 || runEnd >= static_cast<std::int64_t>(s.ReservedZoneEnd) - 16) {
      s.ReservedZoneEnd = c;
      s.ReservedZoneStart = c - zoneLength;
    } else {
      s.ReservedZoneStart -= n;
    }
  }
}

void HoldFreed(EngineState& s, const RunList& runs, std::uint64_t nowMs) {
  for (std::size_t i = 0; i < runs.Count(); ++i) {
    const std::int32_t start = runs.Starts[i];
    const std::int32_t length = runs.Lengths[i];
    if (length <= 0) continue;
    auto it = std::lower_bound(s.HeldFree.begin(), s.HeldFree.end(), start,
                               [](const HeldFreeRecord& r, std::int32_t v) { return r.Start < v; });
    // Merge with the record before and/or after when they touch.
    if (it != s.HeldFree.begin()) {
      auto prev = std::prev(it);
      if (static_cast<std::int64_t>(prev->Start) + prev->Length == start) {
        prev->Length += length;
        prev->FreedTick = nowMs;
        if (it != s.HeldFree.end() && static_cast<std::int64_t>(prev->Start) + prev->Length == it->Start) {
          prev->Length += it->Length;
          s.HeldFree.erase(it);
        }
        continue;
      }
    }
    if (it != s.HeldFree.end() && static_cast<std::int64_t>(start) + length == it->Start) {
      it->Start = start;
      it->Length += length;
      it->FreedTick = nowMs;
      continue;
    }
    s.HeldFree.insert(it, HeldFreeRecord{length, start, nowMs});
  }
  s.HeldFreeCount = static_cast<std::int32_t>(s.HeldFree.size());
}

void ReleaseHeld(EngineState& s, std::int32_t length, std::int32_t start) {
  InsertFreeRun(s, start, length);
}

bool ReleaseExpiredHeld(EngineState& s, std::uint64_t nowMs, std::int32_t packPosition) {
  bool rescan = false;
  std::vector<HeldFreeRecord> kept;
  kept.reserve(s.HeldFree.size());
  for (const HeldFreeRecord& r : s.HeldFree) {
    if (nowMs > r.FreedTick && nowMs - r.FreedTick > kHeldFreeAgeMs) {
      ReleaseHeld(s, r.Length, r.Start);
      if (r.Start <= packPosition) rescan = true;
    } else {
      kept.push_back(r);
    }
  }
  s.HeldFree = std::move(kept);
  s.HeldFreeCount = static_cast<std::int32_t>(s.HeldFree.size());
  return rescan;
}

}  // namespace zarnix::engine
