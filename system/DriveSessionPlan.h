// The move phases of a dry run on a FAT volume: the placement runs as it
// would, but each move only rewrites the in-memory allocation table and the
// file's first cluster, so the plan is exact for the volume as analysed and
// nothing reaches the disk. Each planned move is recorded for the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Placement.h"
#include "engine/VolumePass.h"

namespace zarnix::system {

struct PlannedMove {
  std::int32_t File = 0;      // FileTable index
  std::string Path;
  std::int32_t From = 0;      // first cluster before the move
  std::int32_t To = 0;        // first cluster of the target run
  std::int32_t Clusters = 0;
};

class FatPlanBackend final : public engine::MoveBackend {
 public:
  FatPlanBackend(engine::EngineState& s, std::vector<PlannedMove>& moves) : s_(s), moves_(moves) {}
  bool ReadRuns(std::int32_t file, engine::RunList& runs) override;
  bool BeforeMove() override { return !s_.Errors.CancelRequested; }
  bool MoveData(std::int32_t file, std::int32_t target, std::int32_t clusters) override;
  bool ClusterIsFree(std::int32_t cluster) override;
  void RebuildFreeSegments() override;

 private:
  engine::EngineState& s_;
  std::vector<PlannedMove>& moves_;
};

class FatPlanPhases final : public engine::MovePhases {
 public:
  void DefragPass(engine::EngineState& s) override;
  const std::vector<PlannedMove>& Moves() const { return moves_; }

 private:
  void CompactFoldersOnTable(engine::DefragContext& ctx, FatPlanBackend& backend);
  void CompactFolderOnTable(engine::DefragContext& ctx, FatPlanBackend& backend, std::int32_t file);

  std::vector<PlannedMove> moves_;
};

}  // namespace zarnix::system
