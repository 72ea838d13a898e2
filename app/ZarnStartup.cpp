// Start-up, run modes and the exit paths of the main window.
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <new>
#include <stdexcept>

#include "app/MapWidget.h"
#include "infra/Drives.h"
#include "infra/LogFile.h"
#include "infra/Messages.h"
#include "infra/RegistryAccess.h"
#include "infra/Report.h"
#include "infra/Settings.h"
#include "infra/WinVersion.h"
#include "platform/Registry.h"
#include "system/restart/Startups.h"
#include "system/vm/RestoreSystem.h"
#include "app/Zarn.h"

namespace zarnix::app {
namespace {

// Run-time error numbers the load handler sees.
constexpr std::int32_t kErrGeneric = 5;
constexpr std::int32_t kErrFileNotFound = 2;

}  // namespace

std::string Zarn::TodayText() {
  const std::time_t now = sv_.clock.Now();
  std::tm parts{};
  localtime_r(&now, &parts);
  char buf[16];
  std::strftime(buf, sizeof buf, "%m/%d/%Y", &parts);
  return buf;
}

bool Zarn::IsNtEdition() const { return sv_.host.Edition().platformId == platform::PlatformId::WindowsNt; }

bool Zarn::Load(const std::string& commandLine) {
  try {
    if (!LoadResources() || !LoadFolders() || !CheckSystemAndPaths()) return false;
    SetMemoryLimits();
    bool interactive = false;
    if (!TakeCommandLine(commandLine, interactive)) return false;
    PrepareWindow(commandLine.empty(), interactive);
    if (!FinishEarlierWork()) return false;
    return RunModes();
  } catch (const std::bad_alloc&) {
    LoadErrorHandler(kErrOutOfMemory);
  } catch (const std::exception&) {
    LoadErrorHandler(kErrGeneric);
  }
  return !s_.Closing;
}

// Resources: memory and the map surface. The log's place is known first,
// so that even the earliest fatal message is recorded.
bool Zarn::LoadResources() {
  sv_.infra.Log.LogFile = sv_.host.LogFilePath();
  s_.MemoryMB = sv_.host.MemoryMB();
  resourcesHeld_ = true;
  if (!sv_.host.SiblingProgramPresent()) {
    err_.ErrorText = std::to_string(kErrFileNotFound);
    FatalExit("Error=" + std::to_string(kErrFileNotFound) + " loading " + sv_.host.SiblingProgramPath());
    return false;
  }
  ApplyDisplayDepth();
  ComputeLayoutMetrics();
  return true;
}

bool Zarn::LoadFolders() {
  s_.SystemDir = sv_.host.SystemDir();
  s_.WindowsDir = sv_.host.WindowsDir();
  if (s_.SystemDir.empty() || s_.WindowsDir.size() < 2) {
    FatalExit("A system error has terminated this operation");
    return false;
  }
  s_.WindowsDrive = s_.WindowsDir.substr(0, 2);
  return true;
}

// The system check, the program's paths, and a settings key that opens.
bool Zarn::CheckSystemAndPaths() {
  std::int16_t minor = 0;
  GetWinVersion(sv_.infra, sv_.host.Edition(), minor);
  const std::string unmet = CheckSystemRequirements(sv_.infra, sv_.host.Edition());
  if (!unmet.empty()) {
    FatalExit(unmet);
    return false;
  }
  s_.ProgramDir = sv_.host.ProgramDir();
  s_.LogFile = s_.ProgramDir + "Zarnix.log";
  s_.PagingFileBase = IsNtEdition() ? "pagefile" : "swapfile";
  RegKey settingsKey;
  if (!OpenSettingsKey(sv_.infra, settingsKey)) {
    AddErrorSource(err_, "IV");
    FatalExit("Error accessing registry");
    return false;
  }
  CloseKey(settingsKey);
  return true;
}

void Zarn::SetMemoryLimits() {
  const platform::OsVersion v = sv_.host.Edition();
  const bool nt = IsNtEdition();
  const bool me = !nt && v.major == 4 && v.minor >= 90;
  s_.MinPagingMB = 32;
  s_.MoveLogSize = 1023;
  if (nt || me) {
    if (s_.MemoryMB <= 32) s_.MinPagingMB = 48;
    if (s_.MemoryMB >= 64) s_.MoveLogSize = s_.MemoryMB <= 128 ? 2047 : s_.MemoryMB <= 256 ? 4095 : 8191;
    if (nt && (v.major == 4 || (v.major == 5 && v.minor == 0))) s_.MoveLogSize = 1023;
  } else if (s_.MemoryMB < 24) {
    s_.MinPagingMB = 48;
  }
  s_.RecommendedPagingMB = std::max<std::int32_t>(256, static_cast<std::int32_t>(s_.MemoryMB + s_.MemoryMB / 2));
}

// The run the command line asks for; interactive tells an ordinary start
// from an unattended one.
bool Zarn::TakeCommandLine(const std::string& commandLine, bool& interactive) {
  const StartRequest request = ParseCommandLine(commandLine);
  if (request.kind == StartKind::VmStage && !systemControl_.NextVmStage) {
    // A restart stage continues a virtual memory setup, which this
    // window was not given: the stage is refused rather than run as an
    // ordinary defragment of its drive.
    const std::string refused = "Virtual memory setup is not available in this version.\rThe restart stage \"" +
                                commandLine + "\" was not run.";
    WriteLogRecord(sv_.infra, refused);
    ShowMsg(sv_.infra, refused);
    EndProgram(kExitRunFailed);
    return false;
  }
  s_.CommandLine = request.CommandLine;
  s_.AutoRun = request.AutoRun;
  s_.StartupsSuspended = request.StartupsSuspended;
  s_.PriorityClass = request.PriorityClass;
  s_.VmStage = request.VmStage;
  interactive = request.kind == StartKind::Interactive;
  if (interactive) {
    s_.RestartToRestore = system::vm::RestartNeededToRestore(sv_.infra, IsNtEdition(),
                                                             system::vm::PrivateTempDirOf(s_.WindowsDrive));
    s_.StartupsSuspended = sv_.host.RestoreStartups();
    s_.RestoreNeeded = s_.StartupsSuspended;
    s_.StartupsSuspended = false;
    return true;
  }
  if (PrepareUnattendedRun()) return true;
  StartupReport();
  EndProgram(kExitRunFailed);
  return false;
}

void Zarn::PrepareWindow(bool startedWithoutArguments, bool interactive) {
  ReadStartupSettings(startedWithoutArguments);
  // An unattended start takes startups as suspended only when a clean
  // restart really left them so; the sibling's schedule check starts the
  // same run on an ordinary day.
  if (!interactive) s_.StartupsSuspended = s_.StartupsSuspended && StartupsLeftSuspended();
  SetUpMenus();
  ListDrives();
  const int savedHeight = sv_.infra.Settings.Height;
  const int savedWidth = sv_.infra.Settings.Width;
  if (savedHeight > 0 && savedWidth > 0) {
    SizeWindow(savedHeight, savedWidth);
  } else {
    SizeWindow(7800, 12300);
  }
  // A low-priority run gives way to other work on the host.
  if (s_.PriorityClass == kBelowNormalPriority) sv_.host.LowerOwnPriority();
  s_.WindowReady = true;
}

// Work left over from an earlier run, and a cancel asked for meanwhile.
bool Zarn::FinishEarlierWork() {
  if (s_.VmStage == 0 && !s_.SetupDrive.empty()) s_.RestoreNeeded = true;
  if (s_.VmStage == 0 && s_.SetupDrive.empty() && systemControl_.SetupTempFolderInUse &&
      systemControl_.SetupTempFolderInUse()) {
    s_.RestoreNeeded = true;
  }
  if (s_.RestoreNeeded) {
    RestoreSystem(true);
    if (s_.Closing || s_.QuitRequested) {
      EndProgram(exitCode_);
      return false;
    }
  }
  if (err_.CancelRequested) {
    FatalExit("");
    return false;
  }
  return true;
}

void Zarn::LoadErrorHandler(std::int32_t errorNumber) {
  ErrTrap(err_, "FL", errorNumber);
  if (err_.ErrorText == "387") {
    ShowError(sv_.infra, "A system error has terminated this operation");
  } else {
    StartupReport();
  }
  ExitProgram();
  EndProgram(kExitFatal);
}

void Zarn::ReadStartupSettings(bool startedWithoutArguments) {
  sv_.infra.Mode.VmStage = s_.VmStage;
  zarnix::ReadStartupSettings(sv_.infra, startedWithoutArguments);
  const SettingsState& st = sv_.infra.Settings;
  s_.FirstUse = st.FU;
  s_.BatchOff = st.BatchOff;
  s_.RestartRequested = st.Restart;
  s_.SetupDrive = st.SSD;
  ApplyTooltips(st.Tips);
  if (s_.CommandLine != "-") s_.WindowType = (st.WindowType == 2) ? 2 : 0;
}

void Zarn::FollowSettings() {
  const SettingsState& st = sv_.infra.Settings;
  s_.BatchOff = st.BatchOff;
  if (s_.CommandLine != "-") s_.WindowType = (st.WindowType == 2) ? 2 : 0;
}

std::string Zarn::DriveFileSystem(int driveIndex) const {
  const auto it = driveFileSystem_.find(driveIndex);
  return it != driveFileSystem_.end() && !IsHostFolderDrive(driveIndex) ? it->second : std::string();
}

void Zarn::ListDrives() {
  list1_->clear();
  driveListIndex_.clear();
  hostFolderDrives_.clear();
  sv_.infra.System.DriveList.clear();
  sv_.infra.System.DriveListPosition.fill(-1);
  sv_.infra.System.DriveVisible.fill(false);
  hasNtfsDrive_ = false;
  for (int i = 0; i <= 24; ++i) {
    if (QAction* a = actions_["Drv_(" + std::to_string(i) + ")"]) a->setVisible(false);
  }
  for (const DriveEntry& d : sv_.engine.ListDrives()) {
    if (d.driveIndex < 0 || d.driveIndex > 24 || driveListIndex_.count(d.driveIndex) != 0) continue;
    auto* item = new QListWidgetItem(QString::fromStdString(d.caption));
    item->setData(Qt::UserRole, d.driveIndex);
    list1_->addItem(item);
    driveListIndex_[d.driveIndex] = list1_->count() - 1;
    if (QAction* a = actions_["Drv_(" + std::to_string(d.driveIndex) + ")"]) {
      a->setVisible(true);
      a->setText(QString::fromStdString("&" + d.caption));
    }
    if (d.fileSystem == "NTFS") hasNtfsDrive_ = true;
    driveFileSystem_[d.driveIndex] = d.fileSystem;
    if (!d.engineDrive) hostFolderDrives_.insert(d.driveIndex);
    SystemState& sys = sv_.infra.System;
    const auto i = static_cast<std::size_t>(d.driveIndex);
    sys.DriveCaptions[i] = "&" + d.caption;
    sys.DriveVisible[i] = true;
    sys.DriveListPosition[i] = static_cast<int>(sys.DriveList.size());
    sys.DriveList.push_back(d.caption);
  }
  sv_.infra.System.HasNtfsDrive = hasNtfsDrive_;
  // A current row from the start: focusing the list must not pick a drive.
  suppressListClick_ = true;
  if (list1_->count() > 0) list1_->setCurrentRow(0);
  suppressListClick_ = false;
}

bool Zarn::StartupsLeftSuspended() {
  // What a clean restart leaves behind: the desktop settings it suspended,
  // the Run-type keys it parked and on the NT family the services it saved.
  if (sv_.infra.Settings.Restore) return true;
  platform::Registry* reg = sv_.infra.services.registry;
  return reg != nullptr && system::restart::StartupKeysParked(*reg, IsNtEdition());
}

bool Zarn::PrepareUnattendedRun() {
  const std::string letters = DriveLettersOf(s_.CommandLine);
  const int drive = !letters.empty() ? DriveIndexOf(letters[0]) : DriveIndexOf(s_.WindowsDrive.empty() ? 'C' : s_.WindowsDrive[0]);
  s_.CurrentDrive = drive;
  if (s_.VmStage >= 1 && s_.VmStage <= 3) s_.Unattended = true;
  sv_.infra.Mode.Unattended = s_.Unattended;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  EnableMenus(false);
  QApplication::restoreOverrideCursor();
  // An NTFS drive, a folder of the host and a drive the machine does not
  // have need nothing here (the run itself reports the last). Any other
  // drive is mapped once: a drive whose parameters cannot be read fails the
  // run before it starts. (The wait for a drive no other program writes to
  // is left out: the machine's image lock keeps other writers off.)
  bool readable = true;
  for (const DriveEntry& d : sv_.engine.ListDrives()) {
    if (d.driveIndex != drive || !d.engineDrive || d.fileSystem == "NTFS") continue;
    if (!s_.RunHidden) show();
    SelectAndMap(drive);
    readable = summary_.DiskTotalClusters > 0;
  }
  if (!readable) {
    ShowMsg(sv_.infra, "Error reading drive");
    return false;
  }
  return true;
}

bool Zarn::RunModes() {
  bool batchAsked = false;
  bool scheduleAsked = false;
  if (s_.CommandLine == "-") {
    s_.CommandLine = "*";
    s_.WindowType = 1;
  }
  if (s_.CommandLine == "*") {
    s_.CommandLine = sv_.infra.Settings.AutoDefrag;
    s_.ScheduledRun = true;
    scheduleAsked = true;
  } else if (s_.CommandLine == "+") {
    s_.CommandLine = sv_.infra.Settings.BatchDefrag;
    batchAsked = true;
  }
  const std::string letters = DriveLettersOf(s_.CommandLine);
  if (!letters.empty() && DriveIndexOf(letters[0]) > 0) {
    SelectDriveInList(DriveIndexOf(letters[0]));
    if (!s_.RunHidden) ShowMainWindow(s_.VmStage > 0 ? 0 : s_.WindowType);
    if (s_.VmStage == -1) {
      // The preparing pass again, after the restart that shrank the old
      // paging file; the program ends after it either way.
      if (systemControl_.RunVmStages) systemControl_.RunVmStages();
      const bool failed = err_.ErrorOccurred || err_.CancelRequested;
      // A drive still too full after the shrink restart ends the setup;
      // the user is told why (the report clears the error state, so the
      // exit status is decided first).
      if (failed && !s_.Closing) StartupReport();
      EndProgram(s_.Closing ? exitCode_ : (failed ? kExitRunFailed : exitCode_));
      return false;
    }
    if (s_.VmStage > 0 && systemControl_.ResumeVmStage && !systemControl_.ResumeVmStage()) {
      EndProgram(kExitRunFailed);
      return false;
    }
    RunDriveList(s_.CommandLine);
    if (s_.Closing) {
      EndProgram(exitCode_);
      return false;
    }
    if (s_.QuitRequested) {
      RestoreSystem(false);
      ExitProgram();
      // The stage's report has already cleared the errors; its failure
      // was noted first.
      EndProgram(s_.VmStageFailed ? kExitRunFailed : exitCode_);
      return false;
    }
    if (!s_.StayOpen) {
      if (s_.ScheduledRun) {
        sv_.infra.Settings.Date = TodayText();
        SaveSetting(sv_.infra, "Date", sv_.infra.Settings.Date);
      }
      if (s_.LastRunStopped) {
        if (!sv_.interactive) {
          // Nobody is there to take over the window.
          ExitProgram();
          EndProgram(kExitRunFailed);
          return false;
        }
        // A stopped run leaves the window open for the user.
        s_.Unattended = false;
        sv_.infra.Mode.Unattended = false;
        s_.StartupsSuspended = sv_.host.RestoreStartups();
      } else {
        if (batchAsked && s_.BatchOff) {
          s_.StartupsSuspended = sv_.host.RestoreStartups();
          RestartSystem('s');
        } else if (s_.RestartRequested) {
          s_.StartupsSuspended = sv_.host.RestoreStartups();
          RestartSystem('r');
        }
        ExitProgram();
        EndProgram(unattendedRunFailed_ ? kExitRunFailed : kExitOk);
        return false;
      }
    }
    if (s_.StayOpen && !sv_.interactive) {
      // The last stage of a virtual memory setup ran and nobody is there
      // to see the window: the run ends as done.
      ExitProgram();
      EndProgram(kExitOk);
      return false;
    }
    InteractiveStart(false, false);
    return !s_.Closing;
  }
  InteractiveStart(batchAsked, scheduleAsked);
  return !s_.Closing;
}

void Zarn::ShowCleanEnvironmentNotice() {
    ShowError(sv_.infra,
              "Your system is running without your normal services and\rstartup programs--including any anti-virus "
              "protection.\r\rDo not access the internet or start any programs until\ryou have exited from Zarnix. "
              "Normal services and\rstartup programs will be restarted when you exit.");
}

void Zarn::InteractiveStart(bool batchAsked, bool scheduleAsked) {
  if (!sv_.interactive) {
    // The clean environment is still announced before the exit that ends
    // it, so a start without a display says what it undoes.
    if (s_.StartupsSuspended) ShowCleanEnvironmentNotice();
    // Nobody can use the window: an unattended request without drives
    // to work is a failed run, not a window waiting for a person.
    ShowMsg(sv_.infra, batchAsked || scheduleAsked ? "No drives are chosen for this run."
                                                   : "Zarnix needs a display for interactive use.");
    ExitProgram();
    EndProgram(kExitRunFailed);
    return;
  }
  if (!s_.RunHidden) ShowMainWindow(s_.WindowType);
  // The Windows drive is shown first; when it holds no volume the engine
  // can map (a host folder), the first drive that does.
  int drive = DriveIndexOf(s_.WindowsDrive.empty() ? 'C' : s_.WindowsDrive[0]);
  const std::vector<DriveEntry> drives = sv_.engine.ListDrives();
  const auto isEngineDrive = [&](int index) {
    for (const DriveEntry& d : drives) {
      if (d.driveIndex == index) return d.engineDrive;
    }
    return false;
  };
  if (!isEngineDrive(drive)) {
    for (const DriveEntry& d : drives) {
      if (d.engineDrive && d.driveIndex > 0) {
        drive = d.driveIndex;
        break;
      }
    }
  }
  if (IsDriveListed(drive)) {
    SelectDriveInList(drive);
    SelectAndMap(drive);
  } else {
    EnableMenus(true);
  }
  if (s_.FirstUse && hasNtfsDrive_) {
    ShowMsg(sv_.infra, "Defrag preferences are initialized\r\nfor loose packing of NTFS drives.");
    s_.FirstUse = false;
  }
  s_.ScheduledRun = false;
  if (s_.StartupsSuspended) ShowCleanEnvironmentNotice();
  if (batchAsked) {
    BatchDefrag();
  } else if (scheduleAsked) {
    sv_.preferences.ShowPreferences("Scheduled defrag preferences");
  }
}

void Zarn::ShowMainWindow(int windowState) {
  const bool applyState = !s_.AutoRun || s_.ScheduledRun;
  if (applyState) {
    if (windowState == 1) {
      showMinimized();
    } else if (windowState == 2) {
      showMaximized();
    } else {
      showNormal();
    }
  } else {
    show();
  }
  QCoreApplication::processEvents();
  if (!s_.RunHidden && !isVisible()) show();
  s_.SettingSize = true;
  LayoutWindow();
  s_.SettingSize = false;
}

void Zarn::StartupReport() {
  if (err_.RegistryFault && !s_.FirstPassDone) {
    FatalExit("Error accessing registry");
    return;
  }
  sv_.infra.Mode.VmStage = s_.VmStage;
  ReportErrors(sv_.infra, true);
}

void Zarn::ExitProgram() {
  s_.RunHidden = true;
  EnableMenus(false);
  if (s_.StartupsSuspended) {
    ShowStatusMessage("Restoring startups");
    s_.StartupsSuspended = sv_.host.RestoreStartups();
  }
  // The next start of the machine runs the sibling's schedule check only
  // while a schedule is set.
  if (platform::Registry* reg = sv_.infra.services.registry) {
    const char* runOnce = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    reg->DeleteValue(platform::RegRoot::LocalMachine, runOnce, "Zarnix");
    if (sv_.infra.Settings.Interval >= 0) {
      reg->CreateKey(platform::RegRoot::LocalMachine, runOnce);
      reg->SetValue(platform::RegRoot::LocalMachine, runOnce, "Zarnix",
                    platform::RegValue::String("\"" + s_.ProgramDir + "Dudozav.exe\" c"));
    }
  }
  FreeResources();
  if (s_.StartupsSuspended) {
    ShowMsg(sv_.infra, "The system must be restarted to restore\rsystem settings.");
    RestartSystem('r');
  }
}

void Zarn::FatalExit(const std::string& message) {
  sv_.infra.Settings.Interval = -1;  // no schedule check is left behind by this run
  if (!message.empty()) {
    WriteLogRecord(sv_.infra, message);
    ShowError(sv_.infra, message);
  }
  RestoreSystem(false);
  FreeResources();
  EndProgram(kExitFatal);
}

void Zarn::RestartSystem(char mode) {
  EnableMenus(false);
  FreeResources();
  // Windows 9x may leave the restart to the user.
  ShowStatusMessage(IsNtEdition() ? "Restarting the system..."
                                  : "Restarting the system...\r\rPlease restart manually if the system doesn't "
                                    "shutdown automatically.");
  // Only recorded on the machine: the machine's own start-up carries it out.
  sv_.host.RecordRestartRequest(mode);
  s_.Closing = true;
}

void Zarn::FreeResources() {
  if (!resourcesHeld_) return;
  resourcesHeld_ = false;
  if (picMap_ != nullptr) picMap_->ClearCells();
  s_.VmStage = 0;
  s_.Busy = false;
  QCoreApplication::processEvents();
}

void Zarn::EndProgram(int code) {
  if (exitCode_ == kExitOk) exitCode_ = code;
  s_.Closing = true;
  if (isVisible()) close();
}

}  // namespace zarnix::app
