#include "ntfs/VolumeBitmap.h"

#include <algorithm>
#include <limits>

#include "engine/FreeSegments.h"
#include "engine/IndexCast.h"
#include "infra/ErrorState.h"
#include "ntfs/SiblingLibrary.h"
#include "ntfs/WriteFault.h"
#include "platform/Clock.h"

namespace zarnix::ntfs {

using engine::EngineState;

namespace {

using zarnix::engine::AsIndex;

bool Bit(const NtfsState& n, std::int64_t a) { return (n.VolumeBitmap[AsIndex(a >> 3)] >> (a & 7)) & 1; }
void SetBit(NtfsState& n, std::int64_t a) { n.VolumeBitmap[AsIndex(a >> 3)] |= static_cast<std::uint8_t>(1u << (a & 7)); }
void ClearBit(NtfsState& n, std::int64_t a) {
  n.VolumeBitmap[AsIndex(a >> 3)] &= static_cast<std::uint8_t>(~(1u << (a & 7)));
}

// Sets or clears [a, a + count) within the volume; false when nothing lies in it.
bool Paint(const EngineState& s, NtfsState& n, std::int64_t a, std::int64_t count, bool used) {
  const std::int64_t limit = VolumeBitmapLimit(s, n);
  if (count <= 0 || a < 0 || a >= limit) return false;
  const std::int64_t end = std::min(a + count, limit);
  while (a < end) {
    if ((a & 7) == 0 && a + 8 <= end) {
      n.VolumeBitmap[AsIndex(a >> 3)] = used ? 0xFF : 0x00;
      a += 8;
      continue;
    }
    used ? SetBit(n, a) : ClearBit(n, a);
    ++a;
  }
  return true;
}

}  // namespace

std::int64_t ReadBitmapRange(EngineState& s, NtfsState& n, std::int64_t startCluster, std::int64_t byteOffset,
                             std::int64_t byteCount) {
  if (n.Volume == nullptr || byteOffset < 0 || byteCount < 0 ||
      byteOffset + byteCount > static_cast<std::int64_t>(n.VolumeBitmap.size())) {
    SetReadFault(s.Errors, 0);
    ErrTrap(s.Errors, "RBL", 0);
    return 0;
  }
  bool ok = false;
  const std::int64_t total =
      ReadBitmap(*n.Volume, startCluster, std::span<std::uint8_t>(n.VolumeBitmap).subspan(AsIndex(byteOffset), AsIndex(byteCount)), ok);
  if (!ok) {
    SetReadFault(s.Errors, 0);
    ErrTrap(s.Errors, "RBL", 0);
  }
  return total;
}

bool LoadVolumeBitmap(EngineState& s, NtfsState& n) {
  n.VolumeBitmap.assign(24, 0);
  if (n.Volume == nullptr) {
    ErrTrap(s.Errors, "LBM", 0);
    return false;
  }
  FlushCache(*n.Volume);
  // The flush finishes waiting moves; a barrier that failed there stops the pass.
  if (StopOnWriteFault(s, n)) return false;
  engine::UiOf(s).ServiceUi();
  const std::int64_t total = ReadBitmapRange(s, n, 0, 0, std::min<std::int64_t>(8, (s.ClusterCount + 7) / 8));
  if (!s.Errors.CancelRequested && !s.Errors.ErrorOccurred) {
    // Only the volume's own clusters are kept: a larger figure from the
    // file system must not size the array beyond them.
    const std::int64_t bytes = std::min<std::int64_t>(total, (static_cast<std::int64_t>(s.ClusterCount) + 7) / 8);
    n.VolumeBitmap.assign(AsIndex((bytes + 4095) / 4096 * 4096), 0xFF);
    n.VolumeBitmapLast = static_cast<std::int32_t>(n.VolumeBitmap.size()) - 1;
    ReadBitmapRange(s, n, 0, 0, bytes);
    n.VolumeBitmapBytes = static_cast<std::int32_t>(bytes);
    n.VolumeBitmapBits = bytes * 8;
  }
  if (s.Errors.ErrorOccurred) ErrTrap(s.Errors, "LBM", 0);
  return !s.Errors.CancelRequested && !s.Errors.ErrorOccurred;
}

bool ReloadVolumeBitmap(EngineState& s, NtfsState& n) {
  if (n.Volume == nullptr) return false;
  // No flush: the volume's bitmap already counts the moves waiting for
  // their barriers (their targets in use, their sources free), and a flush
  // here finished the waiting group after every piece the placement moved
  // (three barriers each). A fault a barrier met shows here all the same.
  if (StopOnWriteFault(s, n)) return false;
  engine::UiOf(s).ServiceUi();
  ReadBitmapRange(s, n, 0, 0, n.VolumeBitmapBytes);
  return !s.Errors.CancelRequested;
}

void RefreshFreeSpace(EngineState& s, NtfsState& n) {
  if (!ReloadVolumeBitmap(s, n)) return;
  ReconcileHeldFree(s, n);
  BuildFreeList(s, n);
  engine::ReleaseExpiredHeld(s, engine::ClockOf(s).TickMs(), std::numeric_limits<std::int32_t>::min());
}

void BuildFreeList(EngineState& s, NtfsState& n) {
  engine::ClearFreeSegments(s);
  if (n.AvoidMftZone && s.MftZoneLength > 0) MarkClustersUsed(s, n, s.MftZoneStart + ClusterOffset(s), s.MftZoneLength);
  SetupFreeSegs(n.VolumeBitmap, s.ClusterCount,
                [&](std::int64_t start, std::int64_t length) { AddFreeRun(s, n, start, length); });
}

void AddFreeRun(EngineState& s, NtfsState& n, std::int64_t start, std::int64_t length) {
  if (length <= 0) return;
  const std::int64_t offset = ClusterOffset(s);
  auto append = [&](std::int64_t from, std::int64_t count) {
    engine::AppendFreeSegment(s, static_cast<std::int32_t>(from + offset), static_cast<std::int32_t>(count));
  };
  if (s.IsNtfs && n.AvoidMftZone && s.MftZoneLength > 0) {
    // The zone is the half-open range [MftZoneStart, MftZoneEnd).
    const std::int64_t zs = s.MftZoneStart;
    const std::int64_t ze = s.MftZoneEnd;
    const std::int64_t end = start + length;
    if (start >= zs && start < ze) {
      if (end > ze) append(ze, end - ze);
      return;
    }
    if (start < zs && end > zs) {
      append(start, zs - start);
      if (end > ze) append(ze, end - ze);
      return;
    }
  }
  append(start, length);
}

bool RangeIsFree(EngineState& s, NtfsState& n, std::int32_t start, std::int32_t count, bool reread) {
  const std::int64_t a = static_cast<std::int64_t>(start) - ClusterOffset(s);
  if (count <= 0 || a < 0) {
    s.Errors.ErrorText = s.Errors.ErrorText.empty() ? "9" : s.Errors.ErrorText;
    ErrTrap(s.Errors, "BMF", 0);
    return false;
  }
  // Clusters at or beyond the end of the volume are never free.
  if (a + count > s.ClusterCount) return false;
  if (reread) {
    const std::int64_t block = s.IsWinXP ? 4096 : 32768;
    const std::int64_t from = a / block * block;
    const std::int64_t to = std::min<std::int64_t>((a + count + block - 1) / block * block, VolumeBitmapLimit(s, n));
    const std::int64_t byteCount = (to - from + 7) / 8;
    if (byteCount <= 0) {
      s.Errors.ErrorText = s.Errors.ErrorText.empty() ? "9" : s.Errors.ErrorText;
      ErrTrap(s.Errors, "BMF", 0);
      return false;
    }
    ReadBitmapRange(s, n, from, from / 8, byteCount);
    if (s.Errors.CancelRequested) return false;
  }
  std::int64_t c = a;
  const std::int64_t end = a + count;
  while (c < end) {
    if ((c & 7) == 0 && c + 8 <= end) {
      if (n.VolumeBitmap[AsIndex(c >> 3)] != 0) return false;
      c += 8;
      continue;
    }
    if (Bit(n, c)) return false;
    ++c;
  }
  return true;
}

bool MarkClustersUsed(EngineState& s, NtfsState& n, std::int32_t start, std::int32_t count) {
  return Paint(s, n, static_cast<std::int64_t>(start) - ClusterOffset(s), count, true);
}

bool MarkClustersFree(EngineState& s, NtfsState& n, std::int32_t start, std::int32_t count) {
  return Paint(s, n, static_cast<std::int64_t>(start) - ClusterOffset(s), count, false);
}

std::int32_t FindFreeCluster(EngineState& s, NtfsState& n, std::int32_t start, std::int32_t count) {
  std::int64_t a = static_cast<std::int64_t>(start) - ClusterOffset(s);
  if (count <= 0 || a < 0) return -1;
  const std::int64_t end = std::min<std::int64_t>(a + count, VolumeBitmapLimit(s, n));
  while (a < end) {
    if ((a & 7) == 0 && a + 8 <= end && n.VolumeBitmap[AsIndex(a >> 3)] == 0xFF) {
      a += 8;
      continue;
    }
    if (!Bit(n, a)) return static_cast<std::int32_t>(a + ClusterOffset(s));
    ++a;
  }
  return -1;
}

std::int32_t ClaimClusters(EngineState& s, NtfsState& n, std::int32_t start, std::int32_t count) {
  std::int64_t a = static_cast<std::int64_t>(start) - ClusterOffset(s);
  if (count <= 0 || a < 0) return -1;
  const std::int64_t limit = VolumeBitmapLimit(s, n);
  const std::int64_t end = a + count;
  while (a < end) {
    if (a >= limit) return -1;
    if ((a & 7) == 0 && a + 8 <= end && a + 8 <= limit && n.VolumeBitmap[AsIndex(a >> 3)] == 0) {
      n.VolumeBitmap[AsIndex(a >> 3)] = 0xFF;
      a += 8;
      continue;
    }
    if (Bit(n, a)) return static_cast<std::int32_t>(a + ClusterOffset(s));
    SetBit(n, a);
    ++a;
  }
  return -1;
}

void FreeRunOutsideZone(EngineState& s, NtfsState& n, std::int32_t& start, std::int32_t& count) {
  if (s.IsNtfs && n.AvoidMftZone && s.MftZoneLength > 0 && start < s.MftZoneEnd) {
    const std::int64_t end = static_cast<std::int64_t>(start) + count;
    if (start >= s.MftZoneStart) {
      if (end <= s.MftZoneEnd) {
        start = 0;
        count = 0;
        return;
      }
      start = s.MftZoneEnd;
      count = static_cast<std::int32_t>(end - start);
    } else if (end > s.MftZoneStart) {
      // The part after the zone is freed as well; the zone itself stays used.
      if (end > s.MftZoneEnd) MarkClustersFree(s, n, s.MftZoneEnd, static_cast<std::int32_t>(end - s.MftZoneEnd));
      count = s.MftZoneStart - start;
    }
  }
  MarkClustersFree(s, n, start, count);
}

void MarkRunsFree(EngineState& s, NtfsState& n, const engine::RunList& runs) {
  for (std::size_t i = 0; i < runs.Count(); ++i) {
    std::int32_t start = runs.Starts[i];
    std::int32_t count = runs.Lengths[i];
    FreeRunOutsideZone(s, n, start, count);
  }
}

void MarkRunsUsed(EngineState& s, NtfsState& n, const engine::RunList& runs) {
  for (std::size_t i = 0; i < runs.Count(); ++i) MarkClustersUsed(s, n, runs.Starts[i], runs.Lengths[i]);
}

void ReconcileHeldFree(EngineState& s, NtfsState& n) {
  std::size_t i = 0;
  // Each step either advances i or splits an entry at a later cluster, so
  // the walk is bounded by the clusters held.
  std::size_t guard = 0;
  while (i < s.HeldFree.size() && guard++ < (1u << 24)) {
    engine::HeldFreeRecord& r = s.HeldFree[i];
    const std::int32_t start = r.Start;
    const std::int32_t length = r.Length;
    const std::int32_t c = ClaimClusters(s, n, start, length);
    if (c == -1) {
      ++i;
      continue;
    }
    r.Length = c - start;
    const std::int64_t restLength = static_cast<std::int64_t>(start) + length - c;
    const std::int32_t c2 = FindFreeCluster(s, n, c, static_cast<std::int32_t>(restLength));
    if (c2 == -1) {
      if (r.Length == 0) {
        s.HeldFree.erase(s.HeldFree.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
      continue;
    }
    const std::int32_t tail = static_cast<std::int32_t>(static_cast<std::int64_t>(start) + length - c2);
    if (r.Length == 0) {
      r.Start = c2;
      r.Length = tail;
    } else {
      engine::HeldFreeRecord next{tail, c2, r.FreedTick};
      s.HeldFree.insert(s.HeldFree.begin() + static_cast<std::ptrdiff_t>(i) + 1, next);
      ++i;
    }
  }
  s.HeldFreeCount = static_cast<std::int32_t>(s.HeldFree.size());
}

}  // namespace zarnix::ntfs
