#include "engine/VmStageFlow.h"

#include <algorithm>

#include "engine/DefragPass.h"
#include "engine/MoveFile.h"
#include "engine/VmHeldOpen.h"
#include "engine/VmZone.h"
#include "engine/VmZoneCopies.h"
#include "engine/IndexCast.h"

namespace zarnix::engine {
namespace {

// Free clusters outside the zone: each free slot less its overlap with it.
std::int64_t FreeOutsideZone(const EngineState& s) {
  std::int64_t outside = 0;
  for (std::int32_t k = std::max(s.FreeFirst, 1); k <= s.FreeLast && AsIndex(k) < s.FreeLength.size(); ++k) {
    const std::int64_t start = s.FreeStart[AsIndex(k)];
    const std::int64_t length = s.FreeLength[AsIndex(k)];
    if (length <= 0) continue;
    const std::int64_t lo = std::max<std::int64_t>(start, s.ReservedZoneStart);
    const std::int64_t hi = std::min<std::int64_t>(start + length, s.ReservedZoneEnd);
    outside += length - std::max<std::int64_t>(hi - lo, 0);
  }
  return outside;
}

// The preparing pass: whether the old paging file must first give way.
// Returns false when the pass ends here (substage 1, or no room at all).
bool DecideSubstage(DefragContext& ctx) {
  EngineState& s = ctx.s;
  const std::int32_t idx = s.PagingFileIndex;
  if (idx <= 0 || idx > s.FileTableCount || s.FileTable[AsIndex(idx)].FirstCluster == 0) return true;
  const std::int64_t clusters = ClustersOf(s, idx);
  const std::int64_t sectorsPerMb = std::max<std::int64_t>(1, (std::int64_t{1} << 20) / std::max(s.BytesPerSector, 1));
  const std::int64_t mb = clusters * s.SectorsPerCluster / sectorsPerMb;
  RunList runs;
  bool overlaps = false;
  if (ctx.backend.ReadRuns(idx, runs)) {
    for (std::size_t i = 0; i < runs.Count(); ++i) {
      const std::int64_t a = runs.Starts[i], n = runs.Lengths[i];
      if (n > 0 && a < s.ReservedZoneEnd && a + n > s.ReservedZoneStart) overlaps = true;
    }
  }
  if (mb > s.Vm.MinPagingMB || overlaps) s.Vm.VmSubstage = 2;
  if (s.Vm.VmSubstage == 0) return true;
  const std::int64_t shortfall = (static_cast<std::int64_t>(s.Vm.MinPagingMB) + 8) * ClustersPerMB(s) - FreeOutsideZone(s);
  if (shortfall <= 0) return true;
  // Shrinking the old paging file away cannot help when it is smaller than
  // what is missing; an unattended run, or the pass repeated after that
  // very restart, cannot ask for it (the restarts would never end).
  if (shortfall > clusters || s.AutoRun || s.Vm.RepeatAfterShrink) {
    s.Errors.NoSpace = true;
    s.Errors.CancelRequested = true;
    return false;
  }
  s.Vm.VmSubstage = 1;
  return false;
}

}  // namespace

void PrepareVmZoneFat(EngineState& s, VolumeBackend& backend) {
  if (s.BytesPerCluster <= 0) return;
  const std::int64_t end = 2 + (s.Vm.NewPagingMB + 2) * ClustersPerMB(s);
  s.ReservedZoneStart = 2;
  s.ReservedZoneEnd = static_cast<std::int32_t>(std::clamp<std::int64_t>(end, 2, kMaxInt32));
  RunList runs;
  s.NewPagingFileCluster = backend.FindFileChain(s, s.DriveRoot + kNewPagingFileName, runs);
  // A file without clusters yet is no error of the pass.
  if (s.Errors.ErrorOccurred && !s.Errors.StructureError && !s.Errors.DriveFault) ClearErrors(s.Errors);
}

bool VmStageChecks(DefragContext& ctx) {
  EngineState& s = ctx.s;
  if (!IsVmZoneStage(s.VmStage)) return true;
  if (s.NewPagingFileIndex == 0 || ctx.vm == nullptr) {
    s.Errors.ErrorText = kNoNewPagingFileText;
    ErrTrap(s.Errors, "V", 0);
    return false;
  }
  if (s.VmStage != -1) return true;
  s.Vm.VmSubstage = 0;
  if (!s.AutoRun && s.ExcludedCount > 0 && !UiOf(s).AskOkCancel(kExcludedFilesQuestion)) {
    s.Errors.UserCancel = true;
    s.Errors.CancelRequested = true;
    return false;
  }
  if (!ReserveZone(ctx, true, true)) return false;
  return DecideSubstage(ctx);
}

void RunVmStageMoves(DefragContext& ctx) {
  EngineState& s = ctx.s;
  const bool cancelled0 = s.Errors.CancelRequested;
  if (cancelled0) return;
  switch (s.VmStage) {
    case -1: {
      if (ClearZone(ctx)) s.NoMoveMask |= BootFile;
      if (s.Errors.CancelRequested) break;
      if (s.FragmentedLeft > 0) {
        PackLoop(ctx, 0, false, false);
        if (s.IsWinNT && ctx.vm != nullptr) ctx.vm->RefreshFreeSpace();
      }
      if (ListZoneFiles(ctx, s.NoMoveMask & ~Excluded, 0) > 0) EvacuateZone(ctx, s.ReservedZoneEnd);
      if (s.IsNt4Or2000 && ctx.vm != nullptr) ctx.vm->RefreshFreeSpace();
      AllocateNewPagingFile(ctx, kMaxInt32);
      // The zone the later stages start from, with its margin.
      if (!s.Errors.CancelRequested) PlaceZone(ctx, true, false);
      break;
    }
    case 1:
      if (!PlaceZone(ctx, false, true)) break;
      PackLoop(ctx, s.ReservedZoneEnd, false, false);
      if (s.Errors.CancelRequested) break;
      SetPhase(ctx, "Moving files");
      // Windows 9x: files it holds in the zone are copied away by the next
      // start; the zone is finished after that restart (stage 3).
      if (!s.IsWinNT && CopyZoneFilesAtStartup(ctx)) break;
      if (s.Errors.CancelRequested) break;
      s.VmStage = 2;
      PagingPass(ctx);
      break;
    case 2:
    case 3:
      PagingPass(ctx);
      break;
    default:
      break;
  }
  s.Vm.ReservedZoneStart = s.ReservedZoneStart;
  s.Vm.ReservedZoneEnd = s.ReservedZoneEnd;
  if (!s.IsWinNT && (s.VmStage == 1 || s.VmStage == 2) && !s.Errors.CancelRequested) {
    s.Vm.HeldOpenInZone = AnyFileHeldOpenBelow(
        s, s.ReservedZoneEnd, [&ctx](std::int32_t i, RunList& runs) { return ctx.backend.ReadRuns(i, runs); });
  }
}

}  // namespace zarnix::engine
