#include "fat/FatRootWhole.h"

#include "engine/CellKind.h"
#include "engine/IndexCast.h"
#include "engine/MapModel.h"
#include "fat/FatMover.h"

namespace zarnix::fat {

namespace {

using zarnix::engine::AsIndex;

bool InReservedZone(const engine::EngineState& s, std::int64_t start, std::int64_t length) {
  return s.ReservedZoneEnd > s.ReservedZoneStart && start < s.ReservedZoneEnd && s.ReservedZoneStart < start + length;
}

// The lowest free run of at least `length` clusters (0: none).
std::int32_t LowestFreeRunHolding(const engine::EngineState& s, std::int64_t length) {
  for (std::int32_t k = 1; k <= s.FreeLast && AsIndex(k) < s.FreeStart.size(); ++k) {
    if (s.FreeLength[AsIndex(k)] >= length && !InReservedZone(s, s.FreeStart[AsIndex(k)], length)) return s.FreeStart[AsIndex(k)];
  }
  return 0;
}

}  // namespace

std::int64_t MakeFat32RootWhole(engine::EngineState& s, FatMover& mover) {
  if (!s.IsFat32 || s.VmStage != 0 || s.FileTable.empty()) return 0;
  engine::FileEntry& root = s.File(0);
  engine::RunList old;
  if (!mover.ReadChain(s.RootCluster, old) || old.Count() < 2) return 0;
  const std::int32_t target = LowestFreeRunHolding(s, old.TotalClusters());
  if (target < 2 || !mover.MoveRootFolder(target)) return 0;
  engine::RunList whole;
  whole.Add(target, static_cast<std::int32_t>(old.TotalClusters()));
  root.Flags &= ~engine::Fragmented;
  engine::MarkRunsFreed(s, old, false);
  engine::MarkRuns(s, whole, engine::CellKind::Fixed);
  BuildFreeSegmentsFromFat(s);
  s.MovedCount += 1;
  return old.TotalClusters();
}

}  // namespace zarnix::fat
