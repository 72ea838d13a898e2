// State and seam of the move phases: where packing stands, what the last
// filler choice was, which files failed, and the file-system mover that
// copies a file to a target run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/EngineState.h"

namespace zarnix::engine {

// The file-system side of a move (the FAT mover on Windows 9x, the NT
// mover on the NT family).
class MoveBackend {
 public:
  virtual ~MoveBackend() = default;
  // The file's runs in file order; false when they cannot be read.
  virtual bool ReadRuns(std::int32_t file, RunList& runs) = 0;
  // Before a move: refresh the drive lock and notice other programs' writes.
  // False fails the move (CancelRequested may be set to restart the pass).
  virtual bool BeforeMove() = 0;
  // Copies the file whose runs are in SourceRuns to one run of clusters at
  // target and makes it the file's allocation; sets FirstCluster.
  virtual bool MoveData(std::int32_t file, std::int32_t target, std::int32_t clusters) = 0;
  // Whether one cluster is free on the volume (allocation table or bitmap).
  virtual bool ClusterIsFree(std::int32_t cluster) = 0;
  // Builds the free-space segments again from the allocation table.
  virtual void RebuildFreeSegments() = 0;
  // The short name of the file's directory entry, for the progress panel.
  virtual std::string EntryName(std::int32_t /*file*/) { return {}; }
  // Whether a file made whole goes to the end of a longer run instead of
  // its start: on NTFS while the MFT zone is lent out, so the file stays
  // clear of the zone's low end where the MFT will grow.
  virtual bool PlaceWholeFilesAtRunEnd() const { return false; }
};

// Move-phase state besides the engine state.
struct PlacementState {
  std::int32_t PackPosition = 0;
  std::int32_t StrategicBoundary = 0;
  std::int32_t StrategicMode = 0;
  std::int32_t ScatterBudget = 6;
  std::int32_t BestSize = 0;
  std::int32_t BestScore = 0;
  bool MoveLogActive = false;
  bool RescanGaps = false;
  // Failed moves per FileTable index: one failure is forgiven, the second
  // gives the file up. Counted per file so no failure is ever forgotten.
  std::vector<std::uint8_t> RecentFailures;
  std::int64_t TotalMovedClusters = 0;
  std::uint64_t ProgressTick = 0;
  std::uint64_t PurgeTick = 0;
  // Packing stops once it has moved this many clusters in one pass, so a
  // pathological layout can never keep it moving files back and forth.
  std::int64_t PackBudget = 0;
};

class VmZoneHost;

// Virtual memory setup: state of the zone phases for one pass.
struct VmZoneState {
  std::int32_t ZoneExtraMB = 0;  // 8 while the start-up copies are prepared
  // (start, length) of every run that cannot move, by start.
  std::vector<std::pair<std::int32_t, std::int32_t>> FixedRuns;
};

struct DefragContext {
  EngineState& s;
  MoveBackend& backend;
  PlacementState p;
  // Virtual memory setup: the file-system side of the zone phases and
  // their state; null outside a setup stage (or where none is offered).
  VmZoneHost* vm = nullptr;
  VmZoneState zone;

  DefragContext(EngineState& state, MoveBackend& mover) : s(state), backend(mover) {}
};

// Failure counts start empty; sized to the file table.
void ResetPlacementState(DefragContext& ctx);

}  // namespace zarnix::engine
