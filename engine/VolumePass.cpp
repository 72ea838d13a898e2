#include "engine/VolumePass.h"

#include "engine/DefragPass.h"
#include "engine/IndexCast.h"
#include "engine/MapModel.h"
#include "engine/MoveLog.h"
#include "engine/SizeClass.h"
#include "engine/Statistics.h"
#include "engine/VmStageFlow.h"
#include "platform/Clock.h"

namespace zarnix::engine {
namespace {

char DriveLetterOf(const EngineState& s) { return s.DriveName.empty() ? 'C' : s.DriveName[0]; }

enum class Outcome { Done, Restart, ErrorExit, Cleanup };

struct PassRun {
  EngineState& s;
  PassServices& services;
  int iteration = 0;
  bool driveUnreadable = false;

  VolumeBackend& Backend() { return *services.Backend; }
  EngineUi& Ui() { return UiOf(s); }
  bool Cancelled() const { return s.Errors.CancelRequested; }
  Outcome Abandon() const { return s.Errors.ErrorOccurred ? Outcome::ErrorExit : Outcome::Cleanup; }

  Outcome Body();
  Outcome Defragment();
  void ErrorExit();
  void Cleanup();
};

Outcome PassRun::Body() {
  if (s.FullAnalysis) {
    Ui().SetProgressPhase("Analyzing", "Folder:", "File:");
    Ui().ClearLists();
  }
  ClearErrors(s.Errors);
  if (s.VmStage == 0 && !s.AutoRun && iteration > 0) {
    Ui().ClearMap();
    Ui().ShowWrittenNotice(true);
  }
  iteration += 1;
  if (!Cancelled()) ResetPassState(s);

  if (!Backend().IdentifyVolume(s, s.FullAnalysis)) {
    if (s.Errors.DriveBusy) return Outcome::Cleanup;
    s.DiskTotalClusters = 0;
    Ui().ClearDriveDisplay();
    Ui().AddLogLine(s.Errors.ErrorText);
    ClearErrors(s.Errors);
    s.Errors.CancelRequested = true;
    return Outcome::Cleanup;
  }

  Ui().AddLogLine(VolumeLine(s));
  DrawLegend(s, s.DefragRequested);
  s.LastDefragText = services.Registry ? ReadLastDefrag(*services.Registry, DriveLetterOf(s)) : "";

  if (s.IsNtfs) {
    if (!Backend().AnalyzeNtfs(s)) {
      driveUnreadable = true;
      return Abandon();
    }
  } else {
    if (s.IsWinNT) s.NoMoveMask |= Folder;
    if (!Backend().LockDrive(s)) return Abandon();
    s.DriveWritten = false;
    if (!Backend().ReadFat(s)) {
      driveUnreadable = true;
      return Abandon();
    }
    Ui().ServiceUi();
    if (Cancelled()) return Abandon();
    if (s.FullAnalysis && IsVmZoneStage(s.VmStage)) PrepareVmZoneFat(s, Backend());

    if (!s.PagingFilePath.empty() && (s.FullAnalysis || !s.HasNtfsDrive)) {
      RunList runs;
      s.PagingFileCluster = Backend().FindFileChain(s, s.PagingFilePath, runs);
      // A missing paging file is not an error of the pass.
      if (s.Errors.ErrorOccurred && !s.Errors.StructureError && !s.Errors.DriveFault) ClearErrors(s.Errors);
      if (Cancelled()) return Abandon();
    }
    if (!Backend().ScanFat(s)) {
      driveUnreadable = !s.Errors.StructureError;
      return Abandon();
    }
    Ui().ServiceUi();
    if (Cancelled()) return Abandon();
  }

  if (s.FullAnalysis) {
    if (!Backend().WalkFolders(s)) {
      // A drive written meanwhile makes the walk fail quietly: start over.
      if (!Cancelled()) {
        Backend().ReleaseDrive(s);
        return Outcome::Restart;
      }
    }
    Ui().ShowWrittenNotice(false);
    if (Cancelled()) return Abandon();

    if (s.DefragRequested) {
      const Outcome o = Defragment();
      if (o != Outcome::Done) return o;
    }
  }
  LogVolumeStatistics(s);
  DrawFragmentationBar(s);
  return Abandon();
}

Outcome PassRun::Defragment() {
  if (!services.Moves) return Outcome::Done;
  s.RetryDefrag = false;
  s.SmallestUnplaced = kNoneUnplaced;
  // The files the move phases will actually work on, so the figure reaches 0
  // exactly when the last of them is whole.
  s.FragmentedLeft = CountMovableFragmented(s);
  s.FragmentedCount = 0;
  ResetMoveLog(s);
  s.SizeClassNext.assign(AsIndex(s.FileTableCount) + 1, 0);
  s.SizeClassPrev.clear();
  s.SizeClassLinked.clear();
  FillSizeClassLimits(s);

  s.MovePhaseActive = true;
  if (s.VmStage == 3) {
    services.Moves->PagingPass(s);
  } else {
    services.Moves->DefragPass(s);
    // What the phases could not place stays fragmented but is fixed for
    // this pass, so the report does not offer it as work still to do.
    if (!s.Errors.ErrorOccurred) GiveUpUnplaceableFiles(s);
  }
  s.MovePhaseActive = false;

  if (s.Errors.ErrorOccurred) return Outcome::ErrorExit;
  if (s.DriveWritten && !Cancelled()) {
    Backend().ReleaseDrive(s);
    return Outcome::Restart;
  }
  if (!Cancelled() && s.VmStage == 0 && services.Registry) {
    WriteLastDefrag(*services.Registry, DriveLetterOf(s), ClockOf(s).Now());
  }
  ListFragmentedLeft(s);
  return Outcome::Done;
}

void PassRun::ErrorExit() {
  AddErrorSource(s.Errors, "V");
  s.Errors.ErrorOccurred = true;
  s.Errors.CancelRequested = true;
  if (driveUnreadable) Ui().ClearDriveDisplay();
}

void PassRun::Cleanup() {
  s.Runs = RunList{};
  s.SourceRuns = RunList{};
  Backend().ReleaseDrive(s);
  DrawLegend(s, false);
  Ui().ShowWrittenNotice(false);
  ReleasePassTables(s, s.FullAnalysis);
  s.FatLoaded = s.FatLoaded && s.FullAnalysis;
}

}  // namespace

void VolumePass(EngineState& s, PassServices& services) {
  if (!services.Backend) {
    s.Errors.ErrorText = "Invalid media ";
    ErrTrap(s.Errors, "V", 0);
    return;
  }
  PassRun run{s, services};
  for (;;) {
    const Outcome o = run.Body();
    if (o == Outcome::Restart) {
      // A Stop pressed while the pass starts over ends it here, since the
      // restart clears the error state.
      if (s.Errors.UserCancel || s.Errors.CancelRequested) {
        run.Cleanup();
        return;
      }
      continue;
    }
    if (o == Outcome::ErrorExit) run.ErrorExit();
    run.Cleanup();
    return;
  }
}

std::int32_t CountMovableFragmented(const EngineState& s) {
  std::int32_t n = 0;
  for (std::int32_t i = 1; i <= s.FileTableCount && AsIndex(i) < s.FileTable.size(); ++i) {
    const std::uint32_t f = s.File(i).Flags;
    if ((f & Fragmented) && !(f & s.NoMoveMask)) n += 1;
  }
  return n;
}

std::string FilePathOf(const EngineState& s, std::int32_t fileIndex) {
  if (fileIndex <= 0 || fileIndex > s.FileTableCount || AsIndex(fileIndex) >= s.FileTable.size()) {
    return s.DriveName;
  }
  std::string path = FolderPath(s, ParentFolderOf(s.File(fileIndex).Flags));
  if (AsIndex(fileIndex) < s.FileNames.size()) path += "\\" + s.FileNames[AsIndex(fileIndex)];
  return path;
}

void ListFragmentedLeft(EngineState& s) {
  for (std::int32_t i = 1; i <= s.FileTableCount && AsIndex(i) < s.FileTable.size(); ++i) {
    const std::uint32_t f = s.File(i).Flags;
    if ((f & Fragmented) && !(f & (Unmovable | Excluded))) ListFile(s, FilePathOf(s, i), i, '0');
  }
}

}  // namespace zarnix::engine
