#include "ntfs/NtDefrag.h"

#include "engine/DefragPass.h"
#include "engine/MoveFile.h"
#include "ntfs/AssembleInWindow.h"
#include "ntfs/FatFoldersDown.h"
#include "ntfs/NtMover.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/NtVmRefresh.h"
#include "ntfs/NtVmZone.h"
#include "ntfs/NtfsAnalysis.h"
#include "ntfs/SpecialFiles.h"
#include "ntfs/VolumeBitmap.h"
#include "ntfs/WriteFault.h"

namespace zarnix::ntfs {

void NtMovePhases::DefragPass(engine::EngineState& s) {
  movedClusters_ = 0;
  if (n_.Volume == nullptr || !n_.Volume->IsWritable()) {
    if (s.Errors.ErrorText.empty()) s.Errors.ErrorText = "The volume is open for reading only.";
    SetDriveBusy(s.Errors);
    return;
  }
  s.IsNt4Or2000 = s.IsNt4 || s.IsWin2000;
  if (!s.IsNtfs) {
    // On FAT the analysis read the allocation table; the moves work on the
    // file system's own bitmap, read here.
    if (!LoadVolumeBitmap(s, n_)) return;
    BuildFreeList(s, n_);
    CountFragmentedFoldersUnderNt(s);
  }
  // The worker serves the moves of 2 MB and more of every phase below.
  if (mover_ != nullptr && !StartMover(s, *mover_)) {
    // A worker that never said it was ready is still asked to end.
    StopMover(s, *mover_);
    return;
  }
  n_.Mover = mover_;
  struct StopWorker {
    engine::EngineState& s;
    NtfsState& n;
    MoverChannel* m;
    ~StopWorker() {
      if (m != nullptr) StopMover(s, *m);
      n.Mover = nullptr;
    }
  } stopWorker{s, n_, mover_};
  NtMoveBackend backend(s, n_, mover_);
  engine::DefragContext ctx(s, backend);
  engine::ResetPlacementState(ctx);
  std::unique_ptr<NtVmZoneHost> zoneHost;
  if ((s.VmStage & 3) != 0) {
    zoneHost = std::make_unique<NtVmZoneHost>(ctx, n_);
    ctx.vm = zoneHost.get();
  }
  if (!RefreshBeforeFolderStep(ctx, n_)) return;
  CompactFolders(ctx, n_);
  engine::DefragPass(ctx);
  // Files no free run could hold are assembled in place of others, and
  // packing closes the gaps that leaves, before the MFT zone steps (which
  // would otherwise lend the zone to them).
  if (!s.Errors.CancelRequested && AssembleUnplaceableFiles(ctx, n_) > 0 && !s.Errors.CancelRequested) {
    engine::PackLoop(ctx, 0, true, false);
  }
  if (!s.IsNtfs && !s.Errors.CancelRequested) MoveFatFoldersDown(ctx);
  MftZoneSteps(ctx, n_);
  // On NT 4.0 and 2000 the runs given up by the last moves were still held
  // back when packing ended: once they are free, packing goes on over
  // them, so one pass leaves nothing for the next. Runs held back are
  // handed back before the pass ends, so the figures it logs count them free.
  for (int round = 0; round < 8 && s.HeldFreeCount > 0 && !s.Errors.CancelRequested; ++round) {
    WaitForHeldFree(ctx, n_);
    const std::int32_t moved0 = s.MovedCount;
    if (s.FragmentedLeft > 0) engine::DefragFiles(ctx, false, false);
    if (!s.Errors.CancelRequested) engine::PackLoop(ctx, 0, true, false);
    if (s.MovedCount == moved0) break;
  }
  if (!s.Errors.CancelRequested) WaitForHeldFree(ctx, n_);
  if (!s.IsNtfs) GiveUpFatFoldersInPieces(s);
  // Every move is durable, or the pass ends with the write fault that
  // kept it from being so.
  const platform::ntctl::NtStatus flushed = n_.Volume->Flush();
  if (!StopOnWriteFault(s, n_) && flushed != platform::ntctl::kOk) {
    SetWriteFault(s.Errors, static_cast<std::int32_t>(flushed), true);
    ErrTrap(s.Errors, "DP", 0);
  }
  // Moves given back by a failed barrier are no moves: the counts and the
  // entries follow the files as they are.
  FollowUndoneMoves(s, n_, ctx.p.TotalMovedClusters);
  movedClusters_ = ctx.p.TotalMovedClusters;
  // The figure the statistics show, after the steps that followed the
  // placement phases (on NT 4.0 and 2000 the rounds over held-back runs).
  s.FragmentedCount = s.FragmentedLeft + s.FragmentedFixed;
}

void GiveUpFatFoldersInPieces(engine::EngineState& s) {
  for (std::int32_t i = 1; i <= s.FileTableCount && static_cast<std::size_t>(i) < s.FileTable.size(); ++i) {
    const std::uint32_t f = s.File(i).Flags;
    if ((f & engine::Folder) && (f & engine::Fragmented) && (f & kNtFatFolderCountedMask) == 0 &&
        (f & engine::Excluded) == 0) {
      engine::MarkKeepInPlace(s, i, engine::FilePathOf(s, i));
    }
  }
}

void CountFragmentedFoldersUnderNt(engine::EngineState& s) {
  s.FragmentedFolders = 0;
  for (std::int32_t i = 1; i <= s.FileTableCount && static_cast<std::size_t>(i) < s.FileTable.size(); ++i) {
    const std::uint32_t f = s.File(i).Flags;
    if ((f & engine::Folder) && (f & engine::Fragmented) && (f & kNtFatFolderCountedMask) == 0) s.FragmentedFolders += 1;
  }
}

bool OpenNtfsVolumeBackend::IdentifyVolume(engine::EngineState& s, bool /*lock*/) {
  n_.Volume = &volume_;
  if (volume_.FileSystemName() != "NTFS") {
    s.Errors.ErrorText = "Invalid media";
    return false;
  }
  s.IsNtfs = true;
  s.IsFat32 = false;
  s.FileSystemName = "NTFS";
  return ReadNtfsVolumeData(s, n_);
}

std::int32_t OpenNtfsVolumeBackend::FindFileChain(engine::EngineState& s, const std::string& path,
                                                  engine::RunList& runs) {
  runs.Clear();
  const std::int64_t total = OpenAndGetFileRuns(s, n_, 0, path, runs);
  return total > 0 && runs.Count() > 0 ? runs.Starts[0] : 0;
}

bool OpenNtfsVolumeBackend::AnalyzeNtfs(engine::EngineState& s) { return ntfs::AnalyzeNtfs(s, n_); }

NtDefragOutcome DefragNtVolume(engine::EngineState& s, NtfsState& n, platform::ntctl::NtVolumeControl& volume,
                               engine::VolumeBackend* analysis, platform::Registry* registry, MoverChannel* mover) {
  NtDefragOutcome out;
  OpenNtfsVolumeBackend backend(n, volume);
  NtMovePhases phases(n, mover);
  engine::PassServices services;
  services.Backend = analysis != nullptr ? analysis : &backend;
  // The moves go through the control operations whatever reads the volume.
  n.Volume = &volume;
  services.Moves = &phases;
  services.Registry = registry;
  s.IsWinNT = true;
  s.FullAnalysis = true;
  s.DefragRequested = true;
  engine::VolumePass(s, services);
  out.MovedFiles = s.MovedCount;
  out.MovedClusters = phases.MovedClusters();
  out.FragmentedAfter = s.FragmentedCount;
  n.Volume = nullptr;
  return out;
}

}  // namespace zarnix::ntfs
