#include "fat/DefragCommand.h"

#include "engine/DefragPass.h"
#include "engine/HoleSlide.h"
#include "fat/FatMover.h"
#include "fat/FatMoverBackend.h"
#include "fat/FatRootWhole.h"
#include "fat/FatVmZone.h"

namespace zarnix::fat {

void FatMovePhases::DefragPass(engine::EngineState& s) {
  // The open-file list as the analysis used it; a rebuild from here on
  // makes the mover check each file again before moving it.
  const std::uint32_t listAtAnalysis = lock_ ? lock_->OpenFileListBuilds() : 0;
  if (lock_ && !lock_->state.ExclusiveOrNoLock) {
    if (!LockForWriting(s, *lock_)) return;
    if (s.DriveWritten) return;  // changed since the analysis: start over
  }
  FatMover mover(s, io_, lock_);
  mover.NoteAnalysisDone(listAtAnalysis);
  mover.SetGrouping(kGroupMoves, kGroupBytes);
  if (!mover.Begin()) return;
  if (!s.StaleRestoreCopies.empty()) {
    for (const engine::EngineState::RestoreCopy& copy : s.StaleRestoreCopies) {
      mover.DeleteRestoreCopy(copy);
      if (s.Errors.ErrorOccurred || s.Errors.CancelRequested) return;
    }
    s.StaleRestoreCopies.clear();
    // Their clusters are free now for the placement.
    BuildFreeSegmentsFromFat(s);
  }
  movedClusters_ += MakeFat32RootWhole(s, mover, RootTry::First);
  FatMoverBackend backend(s, mover, lock_);
  engine::DefragContext ctx(s, backend);
  engine::ResetPlacementState(ctx);
  FatVmZoneHost zone(s, mover);
  if ((s.VmStage & 3) != 0) ctx.vm = &zone;
  if (!s.Errors.CancelRequested) engine::DefragPass(ctx);
  movedClusters_ += ctx.p.TotalMovedClusters;
  // A root no free run held before the phases may fit in the free space
  // they packed.
  if (!s.Errors.CancelRequested && !s.Errors.ErrorOccurred && !s.DriveWritten) {
    movedClusters_ += MakeFat32RootWhole(s, mover, RootTry::Last);
    // A run packing left beside the root is carried up once the root is out
    // of its way.
    const std::int64_t rootMoved = s.Errors.CancelRequested ? 0 : MoveFat32RootDown(s, mover);
    if (rootMoved > 0) {
      movedClusters_ += rootMoved;
      const std::int64_t before = ctx.p.TotalMovedClusters;
      engine::SlideFilesOverHoles(ctx, false);
      movedClusters_ += ctx.p.TotalMovedClusters - before;
    }
  }
  // The FAT32 free count is written while the write lock is still held.
  const bool wasCancelled = s.Errors.CancelRequested;
  s.Errors.CancelRequested = false;
  // A stop keeps being raised while the window's events are served, so
  // the lock is waited for in spite of it: without it the waiting moves'
  // claims could not be given back.
  if (lock_ && !lock_->HeldLocked() && !lock_->state.ExclusiveOrNoLock) LockForWriting(s, *lock_, true);
  // After another program's writes our table is stale: the count stays
  // marked unknown rather than wrong.
  if (!s.DriveWritten) {
    mover.Finish();
  } else {
    mover.FlushPending();  // our last free still needs its barrier
  }
  s.Errors.CancelRequested = s.Errors.CancelRequested || wasCancelled;
  if (lock_) lock_->YieldDrive();
  // Another program's writes stopped the phases only to restart the pass:
  // the driver restarts on DriveWritten, so the stop is not a cancel.
  if (s.DriveWritten && !s.Errors.ErrorOccurred && !s.Errors.UserCancel) s.Errors.CancelRequested = false;
}

FatDeviceOptions FatDeviceOptionsFor(platform::Edition edition, bool blockWrites, bool operationHasRun) {
  FatDeviceOptions o;
  // The extended absolute disk services came with build 1000 (95 OSR2).
  o.isOsr2 = platform::OsVersionOf(edition).build >= 1000;
  o.blockWrites = blockWrites;
  o.operationHasRun = operationHasRun;
  return o;
}

FatDefragSession::FatDefragSession(platform::BlockDevice& disk, engine::EngineState& state, platform::Clock& clock,
                                   platform::MessageBoxService* messages, char driveLetter,
                                   const FatDeviceOptions& options) {
  const char letter = (driveLetter >= 'a' && driveLetter <= 'z') ? static_cast<char>(driveLetter - 'a' + 'A') : driveLetter;
  drive_ = (letter >= 'A' && letter <= 'Z') ? static_cast<std::uint32_t>(letter - 'A') : 3u;
  const std::uint32_t drive = drive_;
  device_.AttachDrive(drive, disk);
  device_.SetOpenFiles(drive, options.openFiles);
  Vwin32Environment env;
  env.api = &device_;
  env.errors = &state.Errors;
  env.clock = &clock;
  env.messages = messages;
  env.isOsr2 = options.isOsr2;
  env.blockWrites = options.blockWrites;
  env.operationHasRun = options.operationHasRun;
  engine::EngineState* s = &state;
  env.serviceUi = [s] { engine::UiOf(*s).ServiceUi(); };
  client_ = std::make_unique<Vwin32Client>(env, std::string(1, static_cast<char>('A' + drive)) + ":", 512,
                                           kEngineIoBufferBytes);
  backend_ = std::make_unique<Vwin32ClientBackend>(*client_, disk.SizeBytes());
  phases_ = std::make_unique<FatMovePhases>(*client_, client_.get());
}

engine::PassServices FatDefragSession::Services() {
  engine::PassServices services;
  services.Backend = backend_.get();
  services.Moves = phases_.get();
  return services;
}

}  // namespace zarnix::fat
