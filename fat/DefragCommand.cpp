#include "fat/DefragCommand.h"

#include "engine/DefragPass.h"
#include "fat/FatMover.h"
#include "fat/FatMoverBackend.h"

namespace zarnix::fat {

void FatMovePhases::DefragPass(engine::EngineState& s) {
  if (lock_ && !lock_->state.ExclusiveOrNoLock) {
    if (!LockForWriting(s, *lock_)) return;
    if (s.DriveWritten) return;  // changed since the analysis: start over
  }
  FatMover mover(s, io_, lock_);
  mover.NoteAnalysisDone();
  if (!mover.Begin()) return;
  FatMoverBackend backend(s, mover, lock_);
  engine::DefragContext ctx(s, backend);
  engine::ResetPlacementState(ctx);
  engine::DefragPass(ctx);
  // The FAT32 free count is written while the write lock is still held.
  const bool wasCancelled = s.Errors.CancelRequested;
  s.Errors.CancelRequested = false;
  if (lock_ && !lock_->HeldLocked() && !lock_->state.ExclusiveOrNoLock) LockForWriting(s, *lock_);
  // After another program's writes our table is stale: the count stays
  // marked unknown rather than wrong.
  if (!s.DriveWritten) mover.Finish();
  s.Errors.CancelRequested = s.Errors.CancelRequested || wasCancelled;
  if (lock_) lock_->YieldDrive();
  // Another program's writes stopped the phases only to restart the pass:
  // the driver restarts on DriveWritten, so the stop is not a cancel.
  if (s.DriveWritten && !s.Errors.ErrorOccurred && !s.Errors.UserCancel) s.Errors.CancelRequested = false;
}

}  // namespace zarnix::fat
