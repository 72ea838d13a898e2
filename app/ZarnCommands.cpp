// The command driver: every drive operation runs through RunCommand, which
// prepares the window, runs the volume pass, and restores the window on
// every path before the end-of-operation report.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <algorithm>
#include <cctype>
#include <new>
#include <stdexcept>

#include "app/BusyStrip.h"
#include "app/DriveInfoPanel.h"
#include "app/MapWidget.h"
#include "app/PassPanelObserver.h"
#include "infra/LogFile.h"
#include "infra/Messages.h"
#include "app/ScopeGuard.h"
#include "app/Zarn.h"
#include "engine/MapModel.h"

namespace zarnix::app {
namespace {

// Window events are processed every this many service calls, and at least
// this often in milliseconds, whichever comes first.
constexpr std::uint64_t kPumpStride = 16;
constexpr std::uint64_t kPumpIntervalMs = 50;
constexpr std::int32_t kErrGeneric = 5;
constexpr const char* kWrittenNotice = "Another program or Windows itself\rhas written to the drive.";

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A drive command's pass: the panel's traffic, the notice of a drive
// written meanwhile, the files in use, and the event pump.
class CommandObserver : public PanelObserver {
 public:
  CommandObserver(PassPanel& panel, Infra& infra, platform::Clock& clock)
      : PanelObserver(panel, infra), clock_(clock), lastPump_(clock.TickMs()) {}

  void ClearMap() override { panel_.ClearMapCells(); }
  void ClearDriveDisplay() override { panel_.ClearDriveDisplay(); }
  void ShowWrittenNotice(bool show) override {
    if (show == noticeShown_) return;
    noticeShown_ = show;
    panel_.ShowStatusMessage(show ? kWrittenNotice : "");
  }
  void ShowFragmentationBar(const engine::FragmentationBar& bar) override { panel_.DrawFragmentationBar(bar); }
  void ListFile(char tag, const std::string& path, std::int32_t fileIndex) override {
    panel_.ListFileInUse(tag, path, fileIndex);
  }
  void ServiceUserInterface() override {
    ++calls_;
    const std::uint64_t now = clock_.TickMs();
    panel_.PulseBusyIndicator(now);
    if (calls_ % kPumpStride == 0 || now - lastPump_ >= kPumpIntervalMs) {
      lastPump_ = now;
      QCoreApplication::processEvents();
    }
  }

 private:
  platform::Clock& clock_;
  bool noticeShown_ = false;
  std::uint64_t calls_ = 0;
  std::uint64_t lastPump_;
};

}  // namespace

void Zarn::DrawMapCell(int cell, CellKind kind) { picMap_->DrawCell(cell, kind); }
void Zarn::ClearMapCells() { picMap_->ClearCells(); }
void Zarn::SetStatusPath(const std::string& path) { statusLine_->setText(QString::fromStdString(path)); }
void Zarn::SetProgressCaption(const std::string& caption) { progress_->setTitle(QString::fromStdString(caption)); }

void Zarn::SetProgressPair(int pair, const std::string& name, const std::string& value) {
  static constexpr int kPairs[4][2] = {{6, 7}, {8, 9}, {10, 11}, {4, 12}};
  if (pair < 0 || pair > 3) return;
  label_[kPairs[pair][0]]->setText(QString::fromStdString(name));
  label_[kPairs[pair][1]]->setText(QString::fromStdString(value));
}

void Zarn::AddLogLine(const std::string& line) { txtLog_->addItem(QString::fromStdString(line)); }

void Zarn::DrawFragmentationBar(const engine::FragmentationBar& bar) {
  // A quick map shows no figure; a full pass shows each one the engine
  // draws, so the bar always matches the counts logged beside it.
  if (s_.FullAnalysis) text2_->DrawFragmentationBar(bar);
}

void Zarn::ListFileInUse(char tag, const std::string& path, std::int32_t fileIndex) {
  auto* item = new QListWidgetItem(QString::fromStdString(path) + "\t" + QString(QChar(tag)));
  item->setData(Qt::UserRole, fileIndex);
  lstInuse_->addItem(item);
}

void Zarn::PulseBusyIndicator(std::uint64_t nowMs) {
  if (text3_->isVisible()) text3_->PulseBusyIndicator(nowMs);
}

void Zarn::ResetProgressPanel() {
  progress_->setTitle("Progress");
  for (int i : {6, 7, 8, 9, 10, 11, 4, 12}) label_[i]->clear();
}

// What a command changes on the window while its pass runs, so that it
// can be put back whatever happens in the pass.
struct Zarn::PassWindowHold {
  bool screenSaverSwitchedOff = false;
  bool cursorSet = false;
  bool frameFixed = false;
  QSize savedMin;
  QSize savedMax;
};

void Zarn::RunCommand() {
  if (s_.CommandRunning) return;  // handlers reached through the event pump
  s_.CommandRunning = true;
  s_.Busy = true;
  err_.CancelRequested = false;
  // A stop asked for while nothing ran must not mark this command.
  err_.UserCancel = false;
  statusLine_->clear();
  ResetProgressPanel();

  const bool full = s_.FullAnalysis;
  const bool defrag = s_.DefragRequested;
  const bool restartStage = s_.VmStage >= 1 && s_.VmStage <= 3;
  PassWindowHold hold;
  hold.savedMin = minimumSize();
  hold.savedMax = maximumSize();

  // Whatever happens in the pass, the window comes back.
  ScopeGuard restore([&] { RestoreWindowAfterPass(restartStage, hold); });

  bool ran = false;
  try {
    if (s_.FirstPassDone && full && sv_.infra.Settings.BlockWrites) {
      CheckInterferingPrograms();
    }
    if (!err_.InterferingProgram.empty()) {
      ShowError(sv_.infra, "Please shutdown " + err_.InterferingProgram + " before continuing.");
      err_.InterferingProgram.clear();
    } else {
      ran = true;
      PrepareWindowForPass(full, restartStage, hold);
      RunPassAndShowIt(full, defrag);
      restore.Run();
      s_.LastRunStopped = err_.CancelRequested;
      if (s_.WindowReady) AfterPass(full, defrag);
    }
  } catch (const std::bad_alloc&) {
    ErrTrap(err_, "VD", kErrOutOfMemory);
  } catch (const std::exception&) {
    ErrTrap(err_, "VD", kErrGeneric);
  }
  restore.Run();
  if (!ran) s_.LastRunStopped = err_.CancelRequested;
  ReportAfterCommand();
}

// Frame, menus, panels, pointer and the screen saver as they were before
// PrepareWindowForPass. A restart stage of the virtual memory setup keeps
// the menus off and the screen saver off to its end.
void Zarn::RestoreWindowAfterPass(bool restartStage, const PassWindowHold& hold) {
  if (hold.frameFixed) {
    setMinimumSize(hold.savedMin);
    setMaximumSize(hold.savedMax);
  }
  text3_->hide();
  text4_->hide();
  text0_->hide();
  if (!restartStage) EnableMenus(true);
  if (hold.screenSaverSwitchedOff && !s_.RunHidden && !restartStage) sv_.host.SetScreenSaverActive(true);
  if (hold.cursorSet) QApplication::restoreOverrideCursor();
  s_.FullAnalysis = false;
}

// The command is over: its failure noted for an unattended run, the
// start-up report, and the status message taken down.
void Zarn::ReportAfterCommand() {
  if (err_.ErrorOccurred || err_.CancelRequested) unattendedRunFailed_ = true;
  s_.Busy = false;
  s_.CommandRunning = false;
  if (s_.VmStage == 0) {
    if (err_.UserCancel) statusLine_->setText(kCanceledText);
    StartupReport();
  }
  if (s_.WindowReady) {
    ShowStatusMessage("");
    s_.FirstPassDone = true;
  }
}

// Busy pointer, emptied lists, menus off, the panel the pass reports in,
// no screen saver over a long pass, and a frame that keeps its size while
// the map is drawn. What was changed is noted in hold.
void Zarn::PrepareWindowForPass(bool full, bool restartStage, PassWindowHold& hold) {
  QApplication::setOverrideCursor(restartStage ? Qt::WaitCursor : Qt::BusyCursor);
  hold.cursorSet = true;
  lstInuse_->clear();
  txtLog_->clear();
  EnableMenus(false);
  if (full) {
    text0_->show();
    text0_->raise();
    text3_->ResetBusyIndicator();
    text3_->show();
    text3_->raise();
  } else {
    text2_->ResetFragScale();
    image1_[10]->hide();
    image1_[13]->hide();
    image1_[6]->show();
  }
  if ((full || s_.RunHidden || restartStage) && sv_.host.ScreenSaverActive()) {
    sv_.host.SetScreenSaverActive(false);
    hold.screenSaverSwitchedOff = true;
  }
  s_.AnalysisValid = false;
  s_.DefragDone = false;
  if (full && isVisible() && !isMaximized() && !isMinimized()) {
    setFixedSize(size());
    hold.frameFixed = true;
  }
}

PassRequest Zarn::PassRequestFor(bool full, bool defrag) {
  PassRequest request;
  request.FullAnalysis = full;
  request.DefragRequested = defrag;
  request.VmStage = s_.VmStage;
  request.Vm = s_.VmPlan;
  request.AutoRun = s_.AutoRun;
  request.Preferences = system::PassPreferencesOf(sv_.infra);
  request.Preferences.MftTuneupMode = s_.MftTuneupMode;
  request.OperationHasRun = s_.FirstPassDone;
  request.MapCellCount = picMap_->OfferedCellCount();
  return request;
}

// The pass over the current drive, with the legend of what it may draw
// from its start, then the map fitted to the volume and the drive
// information (or the reason no pass could run) shown.
void Zarn::RunPassAndShowIt(bool full, bool defrag) {
  // Larger cells drawn for another drive would not hold this one's.
  if (picMap_->FittedFor() != s_.CurrentDrive) picMap_->ResetFit();
  picMap_->ClearCells();
  const PassRequest request = PassRequestFor(full, defrag);
  CommandObserver observer(*this, sv_.infra, sv_.clock);
  sv_.infra.Mode.VmStage = s_.VmStage;
  engine::LegendFacts legend;
  legend.FullAnalysis = full;
  legend.IsWinNT = IsNtEdition();
  legend.IsNtfs = driveFileSystem_[s_.CurrentDrive] == "NTFS";
  legend.HasNtfsDrive = hasNtfsDrive_;
  legend.ShowMoves = defrag;
  picMap_->Legend()->SetEntries(engine::LegendEntries(legend), false);
  summary_ = sv_.engine.VolumePass(s_.CurrentDrive, request, observer, err_);
  s_.AnalysisValid = summary_.AnalysisValid;
  if (s_.VmStage != 0) s_.VmPlan = summary_.Vm;
  if (summary_.ClustersPerCell > 0) {
    picMap_->FitToVolume(static_cast<int>(summary_.LastCluster / summary_.ClustersPerCell + 1), s_.CurrentDrive);
  }
  if (summary_.IsNtfs) hasNtfsDrive_ = true;
  if (!summary_.Unavailable.empty()) {
    // No figures and no map: the box says why instead of showing an
    // empty map beside "0% frag.".
    text2_->ClearDisplay();
    QString notice = QString::fromStdString(summary_.Unavailable);
    if (full) {
      notice = QString::fromStdString(summary_.DriveName) +
               (defrag ? " cannot be defragmented. " : " cannot be analyzed. ") + notice;
    }
    picMap_->SetNotice(notice);
    unattendedRunFailed_ = true;
  } else if (!err_.CancelRequested) {
    // A pass stopped half-way keeps the free-space chart of the last
    // complete one; its bar already shows what the engine counted.
    text2_->SetFreeChart(summary_.DiskTotalClusters, summary_.FreeClusters);
    if (full) text2_->DrawFragmentationBar(summary_);
  }
  legend.IsNtfs = summary_.IsNtfs;
  legend.ShowMoves = false;
  picMap_->Legend()->SetEntries(engine::LegendEntries(legend), false);
}

// After a pass on a window that is up: the operation summary in the log,
// or the virtual memory setup's next step after a stage's pass.
void Zarn::AfterPass(bool full, bool defrag) {
  txtLog_->scrollToTop();
  if (!full) return;
  if (defrag && !err_.CancelRequested) {
    statusLine_->clear();
    s_.DefragDone = true;
  }
  // A folder of the host has no volume to work: nothing ran on it, so no
  // operation summary; the log says why instead.
  if (IsHostFolderDrive(s_.CurrentDrive)) {
    if (!summary_.Unavailable.empty()) {
      WriteLogRecord(sv_.infra, summary_.DriveName + (defrag ? " cannot be defragmented. " : " cannot be analyzed. ") +
                                    summary_.Unavailable);
    }
  } else if (s_.VmStage == 0 || s_.VmStage == -1) {
    const std::string title = defrag ? (s_.ScheduledRun ? "Scheduled defrag " : "Defrag ") : "Analyze ";
    WriteOperationLog(sv_.infra, title, LogLines());
  } else if (s_.VmStage == 4) {
    s_.StartupsSuspended = false;
    s_.StayOpen = true;
    s_.AutoRun = false;
    s_.VmStage = 0;
    if (systemControl_.FinishVmSetup) systemControl_.FinishVmSetup();
  } else if (s_.VmStage >= 1 && s_.VmStage <= 3 && systemControl_.NextVmStage) {
    systemControl_.NextVmStage();
  }
}

void Zarn::RunAnalyze() {
  s_.FullAnalysis = true;
  s_.DefragRequested = false;
  RunCommand();
}

void Zarn::RunDefragment() {
  s_.FullAnalysis = true;
  s_.DefragRequested = true;
  RunCommand();
  if (!s_.LastRunStopped && !s_.RunningDriveList) QApplication::beep();
}

void Zarn::SelectAndMap(int driveIndex) {
  if (s_.CommandRunning) return;
  SelectDriveInList(driveIndex);
  s_.FullAnalysis = false;
  s_.DefragRequested = false;
  RunCommand();
}

void Zarn::RunDriveList(const std::string& letters) {
  s_.RunningDriveList = true;
  s_.LastRunStopped = false;
  for (const char letter : DriveLettersOf(letters)) {
    const int drive = DriveIndexOf(letter);
    if (drive < 0 || !IsDriveListed(drive)) {
      // Nothing to work on; a run asked for from outside must say so and
      // must not end as if it had done its job.
      WriteLogRecord(sv_.infra, std::string(1, letter) + ": is not a drive of this machine");
      unattendedRunFailed_ = true;
      continue;
    }
    SelectDriveInList(drive);
    RunDefragment();
    if (s_.LastRunStopped || s_.Closing) break;
  }
  s_.RunningDriveList = false;
  QApplication::beep();
}

void Zarn::RunGlobalDefrag() {
  for (int drive = 1; drive <= 24; ++drive) {
    if (!IsDriveListed(drive) || IsHostFolderDrive(drive)) continue;
    SelectDriveInList(drive);
    RunDefragment();
    if (s_.LastRunStopped || s_.Closing) break;
  }
}

void Zarn::BatchDefrag() {
  std::string list = sv_.infra.Settings.BatchDefrag;
  if (DriveLettersOf(list).empty()) {
    if (!sv_.preferences.ShowPreferences("Batch defrag preferences")) return;
    list = sv_.infra.Settings.BatchDefrag;
    if (DriveLettersOf(list).empty()) return;
  }
  RunDriveList(list);
  if (!s_.LastRunStopped && s_.BatchOff) {
    ExitProgram();
    if (!s_.Closing) RestartSystem('s');
    EndProgram(kExitOk);
  }
}

bool Zarn::StopRequest() {
  if (s_.RunHidden) return false;
  err_.CancelRequested = true;
  if (!s_.Busy) return true;
  // A move of clusters cannot be broken off half-way: say why the stop
  // does not take effect at once.
  if (sv_.engine.MoveInProgress()) ShowMsg(sv_.infra, "Please wait...");
  return false;
}

void Zarn::StopImageClick() {
  image1_[11]->show();
  image1_[10]->hide();
  if (!err_.CancelRequested) err_.UserCancel = true;
  StopRequest();
}

void Zarn::CheckInterferingPrograms() {
  // Programs that keep writing to the drive while it is rearranged.
  static const char* const kInterfering[] = {"eudora"};
  for (const std::string& title : sv_.host.VisibleWindowTitles()) {
    const std::string lower = Lower(title);
    for (const char* name : kInterfering) {
      if (lower.find(name) != std::string::npos) {
        err_.CancelRequested = true;
        err_.InterferingProgram = title;
        return;
      }
    }
  }
}

void Zarn::RemapAfterResize(const std::vector<CellKind>& previousCells, std::int64_t previousClustersPerCell) {
  if (s_.CurrentDrive < 0 || !IsDriveListed(s_.CurrentDrive)) return;
  if (!s_.AnalysisValid) {
    s_.FullAnalysis = false;
    s_.DefragRequested = false;
    RunCommand();
    return;
  }
  s_.CommandRunning = true;
  s_.Busy = true;
  picMap_->ClearCells();
  CommandObserver observer(*this, sv_.infra, sv_.clock);
  const bool redrawn = sv_.engine.RemapFromAnalysis(s_.CurrentDrive, picMap_->OfferedCellCount(), observer);
  s_.Busy = false;
  s_.CommandRunning = false;
  if (redrawn) {
    StartupReport();
    return;
  }
  const std::int64_t clustersPerCell = ClustersPerCellFor(summary_.ClusterCount, picMap_->OfferedCellCount());
  if (clustersPerCell > 0 && previousClustersPerCell > 0) {
    // The analysis' map drawn again at the new scale: a new pass would put
    // a quick map and its figures in place of the run's statistics.
    picMap_->FitToVolume(static_cast<int>(summary_.LastCluster / clustersPerCell + 1), s_.CurrentDrive);
    picMap_->SetCells(RescaleCells(previousCells, previousClustersPerCell, clustersPerCell, summary_.LastCluster,
                                   picMap_->Geometry().MapCellCount));
    summary_.ClustersPerCell = clustersPerCell;
    return;
  }
  s_.FullAnalysis = false;
  s_.DefragRequested = false;
  RunCommand();
}

}  // namespace zarnix::app
