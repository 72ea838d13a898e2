#include "fat/FatRootWhole.h"

#include "engine/CellKind.h"
#include "engine/IndexCast.h"
#include "engine/MapModel.h"
#include "fat/FatMover.h"

namespace zarnix::fat {

namespace {

using zarnix::engine::AsIndex;

constexpr const char* kNoRunText = "Kept in place, no free run holds it: ";
constexpr const char* kNotMovedText = "Kept in place, it could not be moved: ";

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

// The map, the free runs and the count after the root moved to target.
std::int64_t NoteRootMoved(engine::EngineState& s, const engine::RunList& old, std::int32_t target) {
  engine::RunList whole;
  whole.Add(target, static_cast<std::int32_t>(old.TotalClusters()));
  engine::MarkRunsFreed(s, old, false);
  engine::MarkRuns(s, whole, engine::CellKind::Fixed);
  BuildFreeSegmentsFromFat(s);
  s.MovedCount += 1;
  return old.TotalClusters();
}

}  // namespace

std::int64_t MakeFat32RootWhole(engine::EngineState& s, FatMover& mover, RootTry attempt) {
  if (!s.IsFat32 || s.FileTable.empty()) return 0;
  engine::FileEntry& root = s.File(0);
  engine::RunList old;
  if (!mover.ReadChain(s.RootCluster, old) || old.Count() < 2) return 0;
  // The virtual memory stages place the paging file and nothing else.
  const std::int32_t target = s.VmStage == 0 ? LowestFreeRunHolding(s, old.TotalClusters()) : 0;
  if (target < 2 || !mover.MoveRootFolder(target)) {
    // The phases may yet open a run for it, and the stages never move it.
    if (attempt == RootTry::First && s.VmStage == 0 && target < 2) return 0;
    if ((root.Flags & engine::KeepInPlace) != 0) return 0;  // counted already
    // Left in pieces: counted with the fragmented files kept in place, so
    // the figures after the pass do not call the volume whole, and said.
    s.FragmentedFixed += 1;
    s.FragmentedCount += 1;
    root.Flags |= engine::KeepInPlace;
    if (s.VmStage == 0 && !s.Errors.ErrorOccurred) {
      const std::string path = engine::FolderPath(s, 0) + "\\";
      engine::UiOf(s).AddLogLine(std::string(target < 2 ? kNoRunText : kNotMovedText) + path);
      engine::ListFile(s, path, 0, '0');
    }
    return 0;
  }
  root.Flags &= ~engine::Fragmented;
  return NoteRootMoved(s, old, target);
}

std::int64_t MoveFat32RootDown(engine::EngineState& s, FatMover& mover) {
  if (!s.IsFat32 || s.FileTable.empty() || s.VmStage != 0) return 0;
  if ((s.File(0).Flags & engine::KeepInPlace) != 0) return 0;
  engine::RunList old;
  if (!mover.ReadChain(s.RootCluster, old) || old.Count() != 1) return 0;
  const std::int32_t target = LowestFreeRunHolding(s, old.TotalClusters());
  if (target < 2 || target >= old.Starts[0] || !mover.MoveRootFolder(target)) return 0;
  return NoteRootMoved(s, old, target);
}

}  // namespace zarnix::fat
