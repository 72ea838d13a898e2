// What the main window needs from the volume engine: the machine's drives
// and one volume pass (quick map, analysis or defragmentation) that reports
// progress, map cells and log lines through an observer. The window never
// sees engine tables; the adapter behind this interface does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/CellKind.h"
#include "engine/EngineStateUi.h"
#include "engine/VmStagePlan.h"
#include "infra/ErrorState.h"
#include "system/PassPreferences.h"

namespace zarnix::app {

using engine::CellKind;

struct DriveEntry {
  int driveIndex = -1;  // 0 = A:, 1 = C: ... 24 = Z:
  std::string caption;  // the line of the drive list, starting with "C:"
  bool engineDrive = false;  // backed by a volume the engine can work on
  std::string fileSystem;    // "FAT32", "NTFS", ... (empty when unknown)
};

struct PassRequest {
  bool FullAnalysis = false;
  bool DefragRequested = false;
  int VmStage = 0;
  // An unattended run (a restarted stage, a scheduled or batch run): the
  // pass asks no question.
  bool AutoRun = false;
  // With a stage set: the size requested for the setup drive and, back
  // from the preparing pass, its substage.
  engine::VmStagePlan Vm;
  // The saved preferences the pass works by ("TB", the exclusions, "Tight",
  // "BlockWrites") and the MFT tuneup's mode.
  system::PassPreferences Preferences;
  // Windows 9x: with "BlockWrites", whether an operation already ran since
  // the program started decides the lock taken on the drive.
  bool OperationHasRun = false;
  // Cells the map offers; 0 means no map is drawn at all.
  int MapCellCount = 0;
};

// What the pass leaves for the drive information panel and the reports.
struct VolumeSummary {
  std::string DriveName;       // "C:"
  std::string FileSystemName;  // "FAT32", "NTFS", ...
  bool IsNtfs = false;
  std::int64_t DiskTotalClusters = 0;
  std::int64_t FreeClusters = 0;
  std::uint64_t SizeSectors = 0;  // the drive's size in 512-byte sectors
  std::int64_t ClusterCount = 0;
  std::int64_t ClustersPerCell = 0;
  std::int64_t LastCluster = 0;
  std::int32_t FileCount = 0;
  std::int32_t FolderCount = 0;
  std::int32_t ChainCount = 0;
  std::int32_t FragmentedCount = 0;
  std::int32_t FragmentedLeft = 0;
  std::int32_t FragmentedFixed = 0;
  std::int32_t FragmentedFolders = 0;
  bool AnalysisValid = false;  // the pass completed a full analysis
  // NTFS: the MFT's first run lies outside the MFT zone (the MFT tuneup
  // page offers its defragment only then).
  bool MftOutsideZone = false;
  // The virtual memory setup's plan as the pass left it (substage decided
  // by a preparing pass, start-up copies written on Windows 9x).
  engine::VmStagePlan Vm;
  // Why no pass could run on the drive (a folder of the host, a drive the
  // machine does not have); empty when the pass ran.
  std::string Unavailable;
};

// Callbacks the pass makes into the window. ServiceUserInterface is called
// from every long loop; it keeps the window responsive and is where a stop
// request (Esc, the stop image, closing the window) can arrive.
class PassObserver {
 public:
  virtual ~PassObserver() = default;
  // Discards every drawn cell (a pass that starts over, a drive it cannot read).
  virtual void ClearMap() {}
  // A drive that cannot be read: the map, the drive information (free-space
  // chart and fragmentation scale) and the in-use list are emptied.
  virtual void ClearDriveDisplay() { ClearMap(); }
  // The notice that another program wrote to the drive, shown while a pass
  // that started over analyzes again.
  virtual void ShowWrittenNotice(bool /*show*/) {}
  virtual void DrawCell(int cell, CellKind kind) = 0;
  virtual void SetPhase(const std::string& caption) = 0;
  // pair 0..3: the name/value label pairs of the progress panel.
  virtual void SetProgressField(int pair, const std::string& name, const std::string& value) = 0;
  virtual void LogLine(const std::string& line) = 0;
  virtual void SetStatusPath(const std::string& path) = 0;
  // The fragmentation figure as the engine computed it for the counts it
  // has now; the window's bar and caption follow it.
  virtual void ShowFragmentationBar(const engine::FragmentationBar& /*bar*/) {}
  // A file of interest for the file lists: tag "0" fragmented, "1" fixed,
  // "2" excluded; fileIndex identifies it in the engine's tables.
  virtual void ListFile(char /*tag*/, const std::string& /*path*/, std::int32_t /*fileIndex*/) {}
  virtual void ServiceUserInterface() = 0;
  // An OK/Cancel question of the pass (virtual memory setup: excluded
  // files may move); true for OK. Without a window the answer is Cancel.
  virtual bool AskOkCancel(const std::string& /*text*/) { return false; }
};

// What an erase of a drive's free space leaves for the window.
struct EraseSummary {
  std::string DriveName;  // "D:"
  // The fill ran to its end over the whole free space.
  bool Completed = false;
  std::int64_t ErasedClusters = 0;
  // Why nothing could be erased (a folder of the host, a drive that
  // cannot be opened for writing); empty when the erase ran.
  std::string Unavailable;
};

class DriveEngine {
 public:
  virtual ~DriveEngine() = default;
  virtual std::vector<DriveEntry> ListDrives() = 0;
  // Runs one pass over the drive. Errors and stop requests travel through
  // the error state; the pass polls err.CancelRequested after each service
  // call and unwinds when it is set.
  virtual VolumeSummary VolumePass(int driveIndex, const PassRequest& request,
                                   PassObserver& observer, ErrorState& err) = 0;
  // Redraws the map of the last analysis for a new cell count without a
  // new pass; false when the engine cannot (the caller maps again).
  // A cluster move is under way right now: a stop asked for takes effect
  // only when it ends.
  virtual bool MoveInProgress() const { return false; }
  virtual bool RemapFromAnalysis(int /*driveIndex*/, int /*mapCellCount*/, PassObserver& /*observer*/) {
    return false;
  }
  // Overwrites every free cluster of the drive, with zeros that the image
  // can give back when zero is set; the erased amount goes to the
  // observer's first progress pair ("Erased:").
  virtual EraseSummary EraseFreeSpace(int /*driveIndex*/, int /*mapCellCount*/, bool /*zero*/,
                                      PassObserver& /*observer*/, ErrorState& /*err*/) {
    EraseSummary none;
    none.Unavailable = "Erasing free space is not available on this machine.";
    return none;
  }
  // Virtual memory setup: builds "PAGEFILE.TMP" of plan.MinPagingMB from the
  // drive's highest free space above plan.ReservedZoneEnd, so that a restart
  // can make it the paging file while the old one moves out of the way.
  // False when it could not be placed whole (the file is then deleted).
  virtual bool MoveToTempSwap(int /*driveIndex*/, const engine::VmStagePlan& /*plan*/, PassObserver& /*observer*/,
                              ErrorState& /*err*/) {
    return false;
  }
};

}  // namespace zarnix::app
