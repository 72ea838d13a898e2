/*
 * Connects the main window to the virtual memory setup. InstallVmSetup builds one ZarnVm, shares
 * it among closures stored in the window's system entries, and returns a closure that refills the
 * setup page. ZarnVm holds the setup state and the context passed to the setup routines, and it is
 * also their host: each stage's pass runs as a defragment run of the window. Every entry point
 * first opens a WritableFiles scope, which swaps in the setup's file service and on leaving
 * releases the drives and puts the old service back. Each then calls Prepare to describe the setup
 * drive before the routine runs.
 */
#include "app/ZarnVm.h"

#include <QApplication>
#include <memory>

#include "infra/MachineFiles.h"
#include "infra/LogFile.h"
#include "infra/Messages.h"
#include "infra/Report.h"
#include "infra/Settings.h"
#include "infra/TextRoutines.h"
#include "platform/MessageBoxService.h"
#include "system/vm/ApplyPagingTable.h"
#include "system/vm/VmRenames.h"
#include "system/vm/VmSetup.h"
#include "system/vm/VmUndo.h"

namespace zarnix::app {
namespace {

namespace vm = system::vm;

// The drive work of MoveToTempSwap keeps the window alive; nothing of it
// is drawn.
class QuietObserver final : public PassObserver {
 public:
  void DrawCell(int, CellKind) override {}
  void SetPhase(const std::string&) override {}
  void SetProgressField(int, const std::string&, const std::string&) override {}
  void LogLine(const std::string&) override {}
  void SetStatusPath(const std::string&) override {}
  void ServiceUserInterface() override { QCoreApplication::processEvents(); }
};

// Stage 0, stage 2 and any other number give an empty line. For example, stage 1 with base
// "pagefile" gives " Allocating the new pagefile".
std::string StageLine(int stage, const std::string& base) {
  switch (stage) {
    case -1: return " Compacting the " + base;
    case 1: return " Allocating the new " + base;
    case 3: return " Reallocating space";
    case 4: return " Finishing up...";
    default: return {};
  }
}

class ZarnVm final : public vm::VmHost {
 public:
  // context_ refers to infra_, sv_.machine, state_ and this object, so it must be built after
  // them; it is declared last for that reason.
  ZarnVm(Zarn& window, Infra& infra, VmSetupServices services)
      : z_(window), infra_(infra), sv_(std::move(services)), context_{infra_, sv_.machine, state_, *this} {}

  // The setup's writes go to the drives opened for writing while it runs.
  class WritableFiles {
   public:
    // The infra's service is saved before the swap. When the setup supplies no file service, the
    // infra's own service stays in use.
    explicit WritableFiles(ZarnVm& vm) : vm_(vm), saved_(vm.infra_.services.files) {
      if (vm_.sv_.files != nullptr) vm_.infra_.services.files = vm_.sv_.files;
    }
    // The drives are released first and then the saved service is put back. This runs on every
    // return path of an entry point.
    ~WritableFiles() {
      vm_.sv_.releaseDrives();
      vm_.infra_.services.files = saved_;
    }

   private:
    ZarnVm& vm_;
    FileService* saved_;
  };

  // The drive selected before Start is remembered so that a cancelled page can restore it. Nothing
  // is shown while a restart is already pending or there is no page. The drives are released
  // before the page opens and stay released while it is up.
  void Start() {
    WritableFiles files(*this);
    const ZarnState& s = z_.State();
    const int before = s.CurrentDrive;
    Prepare(false);
    if (vm::CheckPendingRestart(infra_, sv_.machine) || sv_.page == nullptr) return;
    FillPage();
    prefs::VmPageData& page = *sv_.page;
    sv_.releaseDrives();
    const bool shown = z_.Preferences().ShowPreferences("Virtual memory");
    if (!shown || vm::CheckPendingRestart(infra_, sv_.machine)) {
      if (before >= 0) z_.State().CurrentDrive = before;
      return;
    }
    // A page drive of 0 means the page chose no drive of its own.
    if (page.CurrentDrive > 0 && page.CurrentDrive != z_.State().CurrentDrive) {
      sv_.releaseDrives();
      z_.SelectAndMap(page.CurrentDrive);
    }
    state_.PagingTableIn = page.PagingTableIn;
    state_.PagingTableOut = page.PagingTableOut;
    SaveListSetting(infra_, "PagingIn", vm::WritePagingList(page.PagingTableIn));
    SaveListSetting(infra_, "PagingOut", vm::WritePagingList(page.PagingTableOut));
    // A new size of 0 only applies the edited paging table; no staged setup runs.
    if (page.NewPagingMB == 0) {
      ApplyOnly();
      return;
    }
    // Prepare runs again because SelectAndMap may have changed the current drive.
    Prepare(false);
    state_.NewPagingMB = page.NewPagingMB;
    state_.NewPagingMaxMB = page.NewPagingMaxMB;
    if (!Confirm()) return;
    // If closing the applications fails, the user is asked whether to continue; any answer but Yes
    // ends the setup.
    if (!sv_.closeApplications() &&
        ShowMsg(infra_, "Continue virtual memory setup?", platform::kMbYesNo) != platform::kIdYes) {
      return;
    }
    infra_.System.DriveRoot = state_.DriveRoot;
    // DriveRoot must be set before the file is created at the drive's root. A failure is reported
    // before the setup is marked as under way.
    if (!CreateEmptyFile(infra_, "PAGEFILE.NEW")) {
      StartupReport();
      return;
    }
    vm::MarkSetupUnderWay(infra_, state_.DriveRoot);
    ClearOldSetupFiles(page.PagingTableOut);
    context_.FromTools = true;
    context_.AutoRun = false;
    z_.ShowVmPreparing();
    // A false result is reported as cancelled, except when the window is closing.
    if (!vm::RunVmStages(context_) && !z_.State().Closing) {
      ShowMsg(infra_, vm::kVmCanceledText);
      StartupReport();
    }
  }

  // What the page starts from: the configuration in force.
  void FillPage() {
    if (sv_.page == nullptr) return;
    const ZarnState& s = z_.State();
    prefs::VmPageData& page = *sv_.page;
    page = prefs::VmPageData{};
    page.PagingTableOut = vm::CurrentPagingTable(infra_, sv_.machine);
    // An empty base falls back to "pagefile", as in ShowStage.
    page.PagingFileBase = s.PagingFileBase.empty() ? "pagefile" : s.PagingFileBase;
    page.MinPagingMB = s.MinPagingMB;
    page.RecommendedPagingMB = s.RecommendedPagingMB;
    page.BootDir = sv_.machine.BootDir;
  }

  void RepeatPreparingPass() {
    WritableFiles files(*this);
    Prepare(true);
    // Stage -1 is the compacting pass (see StageLine).
    state_.VmStage = -1;
    // The preparing pass places the new paging file's block in this file.
    if (!FileExists(infra_, state_.DriveRoot + "PAGEFILE.NEW")) CreateEmptyFile(infra_, "PAGEFILE.NEW");
    vm::RunVmStages(context_);
    if (context_.QuitRequested) z_.State().QuitRequested = true;
  }

  bool Resume() {
    WritableFiles files(*this);
    Prepare(true);
    // On success the plan derived from the state, using the machine's minimum paging size, is
    // stored in the window, where Next reads it back.
    state_.VmStage = z_.State().VmStage;
    if (!vm::ResumeVmStage(context_)) return false;
    z_.State().VmPlan = state_.Plan(sv_.machine.MinPagingMB);
    ShowStage(state_.VmStage);
    return true;
  }

  void Next() {
    WritableFiles files(*this);
    Prepare(true);
    state_.VmStage = z_.State().VmStage;
    const engine::VmStagePlan& plan = z_.State().VmPlan;
    // The zone fields come from the plan kept in the window. The sizes come from it only when this
    // state has none of its own.
    state_.ReservedZoneStart = plan.ReservedZoneStart;
    state_.ReservedZoneEnd = plan.ReservedZoneEnd;
    state_.ZoneCopiesPending = plan.ZoneCopiesPending;
    state_.ZoneCopies = plan.ZoneCopies;
    state_.HeldOpenInZone = plan.HeldOpenInZone;
    if (state_.NewPagingMB == 0) {
      state_.NewPagingMB = plan.NewPagingMB;
      state_.NewPagingMaxMB = plan.NewPagingMaxMB;
    }
    vm::NextVmStage(context_);
    if (context_.QuitRequested) z_.State().QuitRequested = true;
    // These flags go to the window, which ends or fails the run.
    if (context_.StageFailed) z_.State().VmStageFailed = true;
  }

  void Finish() {
    WritableFiles files(*this);
    Prepare(true);
    vm::FinishVmSetup(context_);
    z_.State().StayOpen = true;
  }

  void Undo() {
    WritableFiles files(*this);
    Prepare(true);
    // Undo works on the drive recorded in SetupDrive, not only on the current one.
    SetSetupDrive(state_, z_.State().SetupDrive);
    vm::UndoVmSetup(context_, true);
    vm::EndVmSetup(context_);
  }

  // What the undo at a start left to a restart: nothing of the setup's
  // own renames is scheduled any more, only the LAN users and the restart.
  bool RestartToRestore() {
    state_.VmSubstage = 0;
    context_.AutoRun = false;
    return vm::ContinueVmRestart(context_);
  }

  bool SetupTempFolderInUse() {
    WritableFiles files(*this);
    return vm::SetupTempFolderInUse(infra_, sv_.machine);
  }

  // VmHost.
  bool RunStagePass(int vmStage, engine::VmStagePlan& plan) override {
    // The stage and plan reach the window through ZarnState. A defragment run then works with
    // them, and the plan it leaves is copied back. VmStage is reset to 0 so that later runs are
    // ordinary ones. Success means the run was not stopped.
    sv_.releaseDrives();
    ZarnState& s = z_.State();
    s.VmStage = vmStage;
    s.VmPlan = plan;
    z_.RunDefragment();
    plan = s.VmPlan;
    s.VmStage = 0;
    return !s.LastRunStopped;
  }
  bool MoveToTempSwap(const engine::VmStagePlan& plan) override {
    sv_.releaseDrives();
    QuietObserver observer;
    return sv_.engine.MoveToTempSwap(z_.State().CurrentDrive, plan, observer, z_.Errors());
  }
  bool CloseApplications() override { return sv_.closeApplications(); }
  bool SuspendStartups() override { return sv_.suspendStartups(); }
  void RestoreStartups() override { sv_.restoreStartups(); }
  bool DisconnectLanUsers() override { return sv_.disconnectLanUsers(); }
  void RestartSystem() override {
    sv_.releaseDrives();
    z_.RestartSystem('r');
  }
  bool Closing() override { return z_.State().Closing; }
  bool SetSystemRestoreMonitoring(const std::string& root, bool on) override { return sv_.systemRestore(root, on); }
  void ShowStage(int stage) override {
    z_.ShowStatusMessage(StageLine(stage, z_.State().PagingFileBase.empty() ? "pagefile" : z_.State().PagingFileBase));
    // The first pass from the Tools menu stays on " Preparing the drive".
    if (stage == -1 && context_.FromTools) {
      z_.ShowVmPreparing();
      return;
    }
    z_.ShowVmStage(stage);
  }

 private:
  // The setup's drive and what the program knows about it.
  void Prepare(bool stageRun) {
    const ZarnState& s = z_.State();
    const int drive = s.CurrentDrive;
    // A drive of 0 or less leaves SetupDrive as it was.
    if (drive > 0) SetSetupDrive(state_, std::string(1, SystemState::LetterOfIndex(drive)));
    state_.DriveIsNtfs = z_.DriveFileSystem(drive) == "NTFS";
    state_.PagingFilePath.clear();
    if (drive > 0) {
      const vm::PagingTable now = vm::CurrentPagingTable(infra_, sv_.machine);
      const int index = vm::PagingIndexOfLetter(state_.DriveName[0]);
      // PagingFilePath stays empty when the drive letter has no index above 0 in the paging table.
      if (index > 0) state_.PagingFilePath = now[static_cast<std::size_t>(index)].Path;
    }
    infra_.System.DriveRoot = state_.DriveRoot;
    infra_.System.DriveName = state_.DriveName;
    sv_.machine.MinPagingMB = s.MinPagingMB;
    if (stageRun) {
      std::string ssd;
      GetSetting(infra_, "SSD", ssd, "");
      state_.SetupDrive = ssd;
      // A stage run reads the SSD setting and counts as automatic when the window auto-runs or a
      // stage is in progress.
      context_.AutoRun = s.AutoRun || s.VmStage != 0;
      context_.FromTools = false;
    }
  }

  bool Confirm() {
    std::string text = "Shutdown all applications and\rbegin virtual memory setup?";
    // On XP, for a drive that is not NTFS, the warning says System Restore points will be deleted.
    // It ends with "." for the Windows drive, compared ignoring ASCII case, and " for this drive."
    // otherwise.
    if (sv_.machine.IsWinXP && !state_.DriveIsNtfs) {
      const bool windowsDrive = UpperAscii(state_.DriveName) == UpperAscii(sv_.machine.WindowsDrive);
      text = std::string("Virtual memory setup will shutdown all applications and\rwill delete all System Restore "
                         "points") +
             (windowsDrive ? "." : " for this drive.");
    }
    return ShowMsg(infra_, text, platform::kMbOkCancel | platform::kMbIconExclamation) == platform::kIdOk;
  }

  void ApplyOnly() {
    // Writes the "PagingOut" table. A failure ends with the error report.
    if (!vm::ApplyPagingTable(infra_, sv_.machine, state_, "PagingOut", 0, 0, "", true)) {
      StartupReport();
      return;
    }
    if (ShowMsg(infra_,
                "You must restart your computer before the new settings will take effect.\r\rDo you want to "
                "restart your computer now?",
                platform::kMbYesNo) == platform::kIdYes) {
      z_.ExitAndRestart('r');
    }
  }

  // Left-overs of an earlier setup that no paging file in force uses.
  void ClearOldSetupFiles(const vm::PagingTable& inForce) {
    // Each of the three names is deleted unless some entry in force, of a kind other than
    // kPagingNone, has that path ignoring ASCII case. For example, "C:\pagefile.sys" is kept while
    // the table lists "C:\PAGEFILE.SYS".
    for (const char* name : {"pagefile.sys", "WIN386.SWP", "PAGEFILE.NUL"}) {
      const std::string path = state_.DriveRoot + name;
      bool live = false;
      for (const vm::PagingEntry& e : inForce) {
        live = live || (e.Kind != vm::kPagingNone && UpperAscii(e.Path) == UpperAscii(path));
      }
      if (!live) ForceDelete(infra_, path);
    }
  }

  void StartupReport() { ReportErrors(infra_, true); }

  Zarn& z_;
  Infra& infra_;
  VmSetupServices sv_;
  vm::VmSetupState state_;
  vm::VmContext context_;
};

}  // namespace

std::function<void()> InstallVmSetup(Zarn& window, Infra& infra, VmSetupServices services) {
  // Each closure holds a share, so the ZarnVm lives as long as any of them.
  auto vm = std::make_shared<ZarnVm>(window, infra, std::move(services));
  menus::SystemControl& control = window.SystemEntries();
  control.StartVmSetup = [vm] { vm->Start(); };
  control.RunVmStages = [vm] { vm->RepeatPreparingPass(); };
  control.ResumeVmStage = [vm] { return vm->Resume(); };
  control.NextVmStage = [vm] { vm->Next(); };
  control.FinishVmSetup = [vm] { vm->Finish(); };
  control.UndoVmSetup = [vm] { vm->Undo(); };
  control.RestartToRestore = [vm] { return vm->RestartToRestore(); };
  control.SetupTempFolderInUse = [vm] { return vm->SetupTempFolderInUse(); };
  // The page is filled inside a WritableFiles scope, so the drives are released when the fill
  // ends.
  return [vm] {
    ZarnVm::WritableFiles files(*vm);
    vm->FillPage();
  };
}

}  // namespace zarnix::app
