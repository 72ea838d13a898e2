// The FAT mover as the placement phases see it: runs from FatTable, the
// lock refresh before each move (other programs get their turn between
// moves), and the move itself.
#pragma once

#include "engine/Placement.h"
#include "fat/FatMover.h"

namespace zarnix::fat {

class FatMoverBackend final : public engine::MoveBackend {
 public:
  FatMoverBackend(engine::EngineState& s, FatMover& mover, Vwin32Client* lock) : s_(s), mover_(mover), lock_(lock) {}

  bool ReadRuns(std::int32_t file, engine::RunList& runs) override;
  bool BeforeMove() override;
  bool MoveData(std::int32_t file, std::int32_t target, std::int32_t clusters) override;
  bool ClusterIsFree(std::int32_t cluster) override;
  void RebuildFreeSegments() override;

 private:
  engine::EngineState& s_;
  FatMover& mover_;
  Vwin32Client* lock_;
};

// Takes the write lock (levels 2 and 3), refreshing the open-file list when
// needed, and hands a "drive was written" report to the engine state.
// False when the lock was not obtained. afterStop: as Vwin32Client::LockDrive.
bool LockForWriting(engine::EngineState& s, Vwin32Client& lock, bool afterStop = false);

}  // namespace zarnix::fat
