#include "fat/FatMoverBackend.h"

namespace zarnix::fat {

bool LockForWriting(engine::EngineState& s, Vwin32Client& lock, bool afterStop) {
  // The open-file list is rebuilt when another program mapped a file, so
  // the mover re-checks files that were opened since the analysis.
  if (!lock.LockDrive(true, afterStop)) return false;
  if (lock.state.DriveWritten) {
    lock.state.DriveWritten = false;
    s.DriveWritten = true;
  }
  return true;
}

bool FatMoverBackend::ReadRuns(std::int32_t file, engine::RunList& runs) {
  if (file <= 0 || file > s_.FileTableCount) return false;
  return mover_.ReadChain(s_.FileTable[static_cast<std::size_t>(file)].FirstCluster, runs);
}

bool FatMoverBackend::BeforeMove() {
  if (lock_ == nullptr || lock_->state.ExclusiveOrNoLock) return !s_.Errors.CancelRequested;
  // Give levels 3 and 2 back so other programs are not held up for long,
  // then take them again and see whether anyone wrote meanwhile.
  lock_->YieldDrive();
  if (!LockForWriting(s_, *lock_)) return false;
  if (s_.DriveWritten) {
    // The analysis no longer describes the drive: the pass starts over.
    s_.Errors.CancelRequested = true;
    return false;
  }
  return true;
}

bool FatMoverBackend::MoveData(std::int32_t file, std::int32_t target, std::int32_t clusters) {
  return mover_.MoveFileFat(file, target, clusters);
}

bool FatMoverBackend::ClusterIsFree(std::int32_t cluster) {
  if (cluster < 2 || cluster > s_.LastCluster || static_cast<std::size_t>(cluster) >= s_.FatTable.size()) return false;
  // A waiting move's source is free as far as placement is concerned: it
  // is given back when the move's group finishes.
  return engine::IsFreeFatValue(s_.FatTable[static_cast<std::size_t>(cluster)]) || mover_.IsWaitingSource(cluster);
}

void FatMoverBackend::RebuildFreeSegments() {
  // FatTable holds waiting sources as allocated: finish the group first so
  // the rebuilt list has them.
  mover_.CommitPending();
  BuildFreeSegmentsFromFat(s_);
}

}  // namespace zarnix::fat
