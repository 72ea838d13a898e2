#include "app/EngineDriveEngine.h"

#include "app/CommandLine.h"
#include "system/DriveSession.h"
#include "system/VmTempPagingFile.h"
#include "system/erase/EraseFreeSpace.h"
#include "platform/Clock.h"

#include <algorithm>

namespace zarnix::app {
namespace {

// The engine's display calls, turned into the window's observer calls. A
// stop asked for in the window (its error state) reaches the engine's
// state at every service call, where the pass polls it.
class UiBridge : public engine::EngineUi {
 public:
  UiBridge(PassObserver& o, ErrorState& windowErrors, engine::EngineState& s)
      : o_(o), windowErrors_(windowErrors), s_(s) {}

  void ClearMap() override { o_.ClearMap(); }
  void DrawCell(std::int32_t cell, std::uint8_t kind) override { o_.DrawCell(cell, static_cast<CellKind>(kind)); }
  void ClearDriveDisplay() override { o_.ClearDriveDisplay(); }
  void ShowWrittenNotice(bool show) override { o_.ShowWrittenNotice(show); }
  void AddLogLine(const std::string& line) override { o_.LogLine(line); }
  void ListFile(char tag, const std::string& path, std::int32_t fileIndex) override {
    o_.ListFile(tag, path, fileIndex);
  }
  // A move phase (its figures are the moved files and the gaps) shows four
  // rows: "Fragments:", "Gaps:", "Moved:" and "Moving:"; any other phase
  // its two named figures in the first two rows.
  void SetProgressPhase(const std::string& caption, const std::string& name1, const std::string& name2) override {
    name1_ = name1;
    name2_ = name2;
    movePhase_ = name1 == kMoved && name2 == kGaps;
    o_.SetPhase(caption);
    if (movePhase_) {
      o_.SetProgressField(kFragmentsRow, "Fragments:", " 0");
      o_.SetProgressField(kGapsRow, kGaps, "");
      o_.SetProgressField(kMovedRow, kMoved, "");
      o_.SetProgressField(kMovingRow, "Moving:", "");
      // The status line names the files the phase moves, nothing before.
      o_.SetStatusPath("");
      return;
    }
    o_.SetProgressField(0, name1, "");
    o_.SetProgressField(1, name2, "");
    o_.SetProgressField(2, "", "");
    o_.SetProgressField(3, "", "");
  }
  void SetProgressValues(const std::string& value1, const std::string& value2) override {
    if (movePhase_) {
      o_.SetProgressField(kMovedRow, kMoved, value1);
      o_.SetProgressField(kGapsRow, kGaps, value2);
      return;
    }
    o_.SetProgressField(0, name1_, value1);
    o_.SetProgressField(1, name2_, value2);
  }
  void ShowFragmentationBar(const engine::FragmentationBar& bar) override { o_.ShowFragmentationBar(bar); }
  void ShowFragmentsLeft(std::int32_t count) override {
    if (movePhase_) o_.SetProgressField(kFragmentsRow, "Fragments:", std::to_string(count));
  }
  void ShowMovingFile(const std::string& panelText, const std::string& path) override {
    if (movePhase_) o_.SetProgressField(kMovingRow, "Moving:", panelText);
    o_.SetStatusPath(path);
  }
  bool AskOkCancel(const std::string& text) override { return o_.AskOkCancel(text); }
  void ServiceUi() override {
    o_.ServiceUserInterface();
    if (windowErrors_.CancelRequested) s_.Errors.CancelRequested = true;
    if (windowErrors_.UserCancel) s_.Errors.UserCancel = true;
  }

 private:
  PassObserver& o_;
  ErrorState& windowErrors_;
  engine::EngineState& s_;
  static constexpr const char* kMoved = "Moved:";
  static constexpr const char* kGaps = "Gaps:";
  static constexpr int kFragmentsRow = 0;
  static constexpr int kGapsRow = 1;
  static constexpr int kMovedRow = 2;
  static constexpr int kMovingRow = 3;

  std::string name1_;
  std::string name2_;
  bool movePhase_ = false;
};

// The Windows the window detected at start-up, as every engine run sees it:
// the pass's flags come from the edition by the same rule as the command
// line's (system::ApplyEdition), never copied flag by flag.
void TakeVersionFlags(engine::EngineState& s, const SystemState& system) {
  system::ApplyEdition(s, system.DetectedEdition);
  s.HasNtfsDrive = system.HasNtfsDrive;
}

}  // namespace

EngineDriveEngine::EngineDriveEngine(std::vector<DriveEntry> drives, PassServicesSource& source,
                                     const SystemState& system, platform::Clock* clock)
    : drives_(std::move(drives)), source_(source), system_(system), clock_(clock) {}

VolumeSummary EngineDriveEngine::VolumePass(int driveIndex, const PassRequest& request, PassObserver& observer,
                                            ErrorState& err) {
  engine::EngineState& s = state_;
  UiBridge bridge(observer, err, s);
  s.Ui = &bridge;
  s.Clock = clock_;
  s.Errors = err;
  TakeVersionFlags(s, system_);
  s.FullAnalysis = request.FullAnalysis;
  s.DefragRequested = request.DefragRequested;
  system::ApplyPassPreferences(request.Preferences, s);
  s.VmStage = static_cast<std::int16_t>(request.VmStage);
  s.Vm = request.Vm;
  s.AutoRun = request.AutoRun;
  s.MapCellCount = request.MapCellCount;
  s.DriveName = std::string(1, DriveLetterOf(driveIndex)) + ":";
  s.DriveRoot = s.DriveName + "\\";

  Result<engine::PassServices> services = source_.Begin(driveIndex, request, s);
  if (!services) {
    source_.End();
    s.Ui = nullptr;
    observer.LogLine(services.error().message);
    VolumeSummary none;
    none.DriveName = s.DriveName;
    none.Unavailable = services.error().message;
    return none;
  }
  engine::VolumePass(s, *services);
  source_.End();
  s.Ui = nullptr;
  // The pass worked on its own copy of the error state; what was recorded
  // straight into the window's meanwhile (the NTFS engine's non-fatal
  // records) must survive the copy back.
  const ErrorState window = err;
  err = s.Errors;
  if (window.NonFatalLogged) {
    err.NonFatalLogged = true;
    err.NonFatalCount = std::max(err.NonFatalCount, window.NonFatalCount);
    err.CancelRequested = err.CancelRequested || window.CancelRequested;
  }

  VolumeSummary sum;
  sum.DriveName = s.DriveName;
  sum.FileSystemName = s.FileSystemName;
  sum.IsNtfs = s.IsNtfs;
  sum.DiskTotalClusters = s.DiskTotalClusters;
  sum.FreeClusters = s.FreeClusters;
  sum.SizeSectors = source_.DriveSizeSectors();
  sum.ClusterCount = s.ClusterCount;
  sum.ClustersPerCell = s.MapCellCount > 0 ? s.ClustersPerCell : 0;
  sum.LastCluster = s.LastCluster;
  sum.FileCount = s.FileCount;
  sum.FolderCount = s.FolderCount;
  sum.ChainCount = s.ChainCount;
  sum.FragmentedCount = s.FragmentedCount;
  sum.FragmentedLeft = s.FragmentedLeft;
  sum.FragmentedFixed = s.FragmentedFixed;
  sum.FragmentedFolders = s.FragmentedFolders;
  sum.AnalysisValid = request.FullAnalysis && !err.CancelRequested && !err.ErrorOccurred;
  sum.MftOutsideZone = source_.MftOutsideZone();
  sum.Vm = s.Vm;
  return sum;
}

// A source's refusal always says why; a target without a device is one too.
Result<EraseTarget> EngineDriveEngine::OpenForWriting(int driveIndex) {
  Result<EraseTarget> target = source_.OpenForErase(driveIndex);
  if (!target) {
    if (target.error().message.empty()) return Error::Invalid(kCannotOpenForWriting);
    return target;
  }
  if (!target->Device) return Error::Invalid(kCannotOpenForWriting);
  return target;
}

EraseSummary EngineDriveEngine::EraseFreeSpace(int driveIndex, int mapCellCount, bool zero, PassObserver& observer,
                                               ErrorState& err) {
  engine::EngineState& s = state_;
  EraseSummary out;
  out.DriveName = std::string(1, DriveLetterOf(driveIndex)) + ":";
  Result<EraseTarget> opened = OpenForWriting(driveIndex);
  if (!opened) {
    out.Unavailable = opened.error().message;
    return out;
  }
  EraseTarget target = opened.release_value();
  UiBridge bridge(observer, err, s);
  s.Ui = &bridge;
  s.Clock = clock_;
  s.Errors = err;
  TakeVersionFlags(s, system_);
  s.MapCellCount = mapCellCount;
  system::EraseRequest request;
  request.Edition = target.Edition;
  request.MachineRegistry = target.MachineRegistry;
  request.Zero = zero;
  platform::Clock& clock = clock_ != nullptr ? *clock_ : platform::SystemClock();
  const system::EraseOutcome outcome = system::EraseDriveFreeSpace(*target.Device, DriveLetterOf(driveIndex), request, s, clock);
  target.Device.reset();
  s.Ui = nullptr;
  err = s.Errors;
  out.Completed = outcome.Completed;
  out.ErasedClusters = outcome.ErasedClusters;
  out.Unavailable = outcome.Unavailable;
  return out;
}

bool EngineDriveEngine::MoveToTempSwap(int driveIndex, const engine::VmStagePlan& plan, PassObserver& observer,
                                       ErrorState& err) {
  engine::EngineState& s = state_;
  // The drive opened for writing as for an erase: one writer, no pass open.
  Result<EraseTarget> opened = OpenForWriting(driveIndex);
  if (!opened) {
    err.ErrorText = opened.error().message;
    ErrTrap(err, "MTS", 0);
    return false;
  }
  EraseTarget target = opened.release_value();
  UiBridge bridge(observer, err, s);
  s.Ui = &bridge;
  s.Clock = clock_;
  s.Errors = err;
  TakeVersionFlags(s, system_);
  const bool placed = system::MoveToTempSwap(*target.Device, DriveLetterOf(driveIndex), plan, target.Edition, s);
  target.Device.reset();
  s.Ui = nullptr;
  err = s.Errors;
  return placed;
}

}  // namespace zarnix::app
