#include "system/vm/VmSetup.h"

#include <vector>

#include "infra/ErrorState.h"
#include "infra/MachineFiles.h"
#include "infra/LogFile.h"
#include "infra/Messages.h"
#include "infra/Report.h"
#include "infra/Settings.h"
#include "infra/TextRoutines.h"
#include "platform/Registry.h"
#include "system/restart/DesktopExtras.h"
#include "system/vm/ApplyPagingTable.h"
#include "system/vm/VmRenames.h"
#include "system/vm/VmStartupBatch.h"
#include "system/vm/VmZoneCopies.h"

namespace zarnix::system::vm {
namespace {

using platform::RegRoot;

constexpr std::int32_t kYesNo = 4;
constexpr std::int32_t kAnswerYes = 6;

void Desktop(VmContext& c, bool restore) {
  if (platform::Registry* reg = c.infra.services.registry) restart::SuspendDesktop(*reg, restore);
}

bool IsWindowsDrive(const VmContext& c) {
  return !c.state.DriveRoot.empty() && UpperAscii(c.state.DriveRoot.substr(0, 2)) == UpperAscii(c.machine.WindowsDrive);
}

// The program's entry first in the key, so it runs before the others;
// one change, so a failure leaves the key as it was.
bool WriteRunOnceFirst(platform::Registry& reg, RegRoot root, const std::string& command) {
  std::vector<platform::RegEdit> edits;
  edits.push_back(platform::RegEdit::ClearValues(kRunOnceKey));
  edits.push_back(platform::RegEdit::Set(kRunOnceKey, "Zarnix", platform::RegValue::String(command)));
  for (const std::string& name : reg.ValueNames(root, kRunOnceKey)) {
    if (UpperAscii(name) == "ZARNIX") continue;
    if (const auto v = reg.GetValue(root, kRunOnceKey, name)) edits.push_back(platform::RegEdit::Set(kRunOnceKey, name, *v));
  }
  return reg.Apply(root, edits) == platform::kRegOk;
}

void RemoveRunOnce(VmContext& c, RegRoot root) {
  if (platform::Registry* reg = c.infra.services.registry) reg->DeleteValue(root, kRunOnceKey, "Zarnix");
}

// Every way out of a restart that does not happen.
bool RestartNotDone(VmContext& c, bool startupsTouched) {
  if (!c.FromTools) ShowMsg(c.infra, kVmCanceledText);
  RemoveRunOnce(c, RegRoot::CurrentUser);
  RemoveRunOnce(c, RegRoot::LocalMachine);
  if (!c.AutoRun && startupsTouched) c.host.RestoreStartups();
  return false;
}

// The setup cannot go on: everything it changed is taken back.
void AbandonSetup(VmContext& c) {
  UndoVmSetup(c, true);
  EndVmSetup(c);
}

}  // namespace

std::string StageCommand(int stageDigit, char letter) {
  return "^" + std::to_string(stageDigit) + std::string(1, letter);
}

int VmStageOfDigit(int digit) {
  switch (digit) {
    case 0: return -1;
    case 1: return 1;
    case 3: return 3;
    case 4: return 4;
    default: return 0;
  }
}

void SetSystemRestore(VmContext& c, const std::string& driveRoot, bool on) {
  std::string kept;
  if (c.machine.IsWinXP && !driveRoot.empty() && c.host.SetSystemRestoreMonitoring(driveRoot, on)) {
    kept = on ? std::string() : driveRoot;
  }
  c.infra.Settings.SR = kept;
  SaveSetting(c.infra, "SR", kept);
}

bool ResumeVmStage(VmContext& c) {
  VmSetupState& s = c.state;
  PagingTable asked{};
  const int index = s.DriveRoot.empty() ? -1 : PagingIndexOfLetter(s.DriveRoot[0]);
  if (index > 0 && ReadPagingTableSetting(c.infra, "PagingIn", asked)) {
    const PagingEntry& e = asked[static_cast<std::size_t>(index)];
    if (e.Kind == kPagingCustom && e.MinMB > 0) {
      s.PagingTableIn = asked;
      s.NewPagingMB = e.MinMB;
      s.NewPagingMaxMB = e.MaxMB;
      return true;
    }
  }
  // No size was asked for this drive: nothing can be placed, so the setup
  // ends with everything taken back rather than with a 0 MB block.
  WriteLogRecord(c.infra, "Virtual memory setup of " + s.DriveName + " ended: no paging file size was set for it");
  AbandonSetup(c);
  return false;
}

bool RunVmStages(VmContext& c) {
  VmSetupState& s = c.state;
  ErrorState& err = c.infra.Errors;
  // A restart repeating the preparing pass ("^0") has already shrunk the
  // old paging file away; it must not ask for that restart again.
  const bool repeated = s.VmStage != 0;
  c.host.ShowStage(-1);
  if (repeated && !ResumeVmStage(c)) return false;
  s.VmSubstage = 0;
  s.VmStage = -1;
  engine::VmStagePlan plan = s.Plan(c.machine.MinPagingMB);
  const bool passed = c.host.RunStagePass(-1, plan);
  s.VmStage = 0;
  s.VmSubstage = plan.VmSubstage;
  s.ReservedZoneStart = plan.ReservedZoneStart;
  s.ReservedZoneEnd = plan.ReservedZoneEnd;
  s.ZoneCopiesPending = plan.ZoneCopiesPending;
  if (passed && !err.CancelRequested && repeated && s.VmSubstage == 1) {
    err.NoSpace = true;
    err.CancelRequested = true;
  }
  if (!passed || err.CancelRequested) {
    if (err.ErrorOccurred && !err.DriveBusy) ErrTrap(err, "DSW", 0);
    AbandonSetup(c);
    return false;
  }
  if (s.VmSubstage == 2) {
    if (!c.host.MoveToTempSwap(plan)) {
      ErrTrap(err, "DSW", 0);
      AbandonSetup(c);
      return false;
    }
    NextVmStage(c);
  } else if (s.VmSubstage == 1) {
    Desktop(c, false);
    ScheduleStage(c, "^0");
    if (!c.host.Closing()) {
      Desktop(c, true);
      if (!c.host.Closing()) AbandonSetup(c);
    }
  } else {
    NextVmStage(c);
  }
  return c.host.Closing();
}

void NextVmStage(VmContext& c) {
  VmSetupState& s = c.state;
  ErrorState& err = c.infra.Errors;
  // Windows 9x: the stage-1 pass listed files Windows holds in the zone;
  // the next start copies them away.
  if (!err.CancelRequested && !c.machine.IsWinNT && s.VmStage == 1 && !s.ZoneCopies.empty()) {
    PrepareZoneCopies(c.infra, c.machine, s);
  }
  if (!err.CancelRequested) {
    if (s.VmStage == 0 || s.VmStage == -1) {
      bool go = true;
      if (s.SetupDrive.empty()) {
        // Restore points would hold on to the clusters the setup must clear.
        if (c.machine.IsWinXP && !c.state.DriveIsNtfs) SetSystemRestore(c, s.DriveRoot, false);
        if (!c.machine.IsWinNT) {
          if (platform::Registry* reg = c.infra.services.registry) {
            const auto tmp = reg->GetValue(RegRoot::LocalMachine, kVmEnvironmentKey, "TMP");
            SaveSetting(c.infra, "TMP", tmp ? tmp->text : std::string());
          }
        }
      }
      if (!c.machine.IsWinNT && IsWindowsDrive(c)) go = SetupAutoexec(c.infra, c.machine, s);
      if (go) {
        if (s.VmStage == 0) Desktop(c, false);
        ScheduleStage(c, "^" + std::to_string(s.VmStage + 1));
      }
    } else if (s.VmStage >= 1 && s.VmStage <= 3) {
      if (!c.machine.IsWinNT && s.VmStage != 3 && (s.ZoneCopiesPending || s.HeldOpenInZone)) {
        if (SetupAutoexec(c.infra, c.machine, s)) ScheduleStage(c, "^3");
      } else {
        s.VmSubstage = 3;
        ScheduleStage(c, "^4");
      }
    }
  }
  if (c.host.Closing()) return;
  // The schedule failed, was declined or the pass was stopped.
  if (err.ErrorOccurred) ErrTrap(err, "SPX", 0);
  if (c.AutoRun && s.VmStage >= 1 && s.VmStage <= 3) {
    // Nobody watches a restart stage: the log must say that the setup
    // ended here, and the report says why (no room for the zone, a fault).
    WriteLogRecord(c.infra, "Virtual memory setup of " + s.DriveName + " ended at stage " +
                                std::to_string(s.VmStage) + ": " + kVmCanceledText);
    c.StageFailed = true;
  }
  ReportErrors(c.infra, true);
  AbandonSetup(c);
  if (c.AutoRun) c.QuitRequested = true;
}

bool ScheduleStage(VmContext& c, const std::string& code) {
  VmSetupState& s = c.state;
  s.SetupDrive = s.DriveRoot;
  c.infra.Settings.SSD = s.DriveRoot;
  SaveSetting(c.infra, "SSD", s.DriveRoot);
  return ScheduleVmRestart(c, code + s.DriveName.substr(0, 1), true);
}

bool ScheduleVmRestart(VmContext& c, const std::string& command, bool currentUser) {
  bool allClosed = true;
  if (c.state.VmStage == 0) {
    allClosed = c.host.CloseApplications();
    if (!allClosed && ShowMsg(c.infra, "Continue shutdown?", kYesNo) != kAnswerYes) return RestartNotDone(c, false);
  }
  RemoveRunOnce(c, RegRoot::LocalMachine);
  platform::Registry* reg = c.infra.services.registry;
  const bool suspended = !allClosed || c.host.SuspendStartups();
  const RegRoot root = currentUser ? RegRoot::CurrentUser : RegRoot::LocalMachine;
  const std::string line = "\"" + c.machine.ProgramDir + "Zarnix.exe\" " + command;
  if (!suspended || reg == nullptr || !WriteRunOnceFirst(*reg, root, line)) {
    AddErrorSource(c.infra.Errors, "CRB");
    SetRegistryFault(c.infra.Errors, "CRB");
    WriteLogRecord(c.infra, "Error accessing registry");
    ShowMsg(c.infra, "Error accessing registry");
    return RestartNotDone(c, true);
  }
  ContinueVmRestart(c);
  if (c.host.Closing()) return true;
  c.infra.Errors.CancelRequested = true;
  return RestartNotDone(c, true);
}

bool ContinueVmRestart(VmContext& c) {
  VmSetupState& s = c.state;
  const VmMachine& m = c.machine;
  if (!c.host.DisconnectLanUsers()) return false;
  bool ok = true;
  const std::string pagefile = s.DriveRoot + "pagefile.sys";
  switch (s.VmSubstage) {
    case 1:
      // Windows makes a small paging file afresh once the big one is gone.
      ok = ApplyPagingTable(c.infra, m, s, "PagingOut", m.MinPagingMB, m.MinPagingMB, s.PagingFilePath, true) &&
           ScheduleRename(c.infra, m, s, s.PagingFilePath, "");
      break;
    case 2:
      ok = ApplyPagingTable(c.infra, m, s, "PagingOut", m.MinPagingMB, m.MinPagingMB, pagefile, true);
      if (ok && !m.IsWinNT && !s.PagingFilePath.empty()) {
        ok = ScheduleRename(c.infra, m, s, s.PagingFilePath, s.DriveRoot + "PAGEFILE.NUL");
      }
      ok = ok && ScheduleRename(c.infra, m, s, s.DriveRoot + "PAGEFILE.TMP", pagefile);
      break;
    case 3:
      ok = ApplyPagingTable(c.infra, m, s, "PagingOut", s.NewPagingMB, s.NewPagingMaxMB, pagefile, true);
      if (ok && !m.IsWinNT && !s.PagingFilePath.empty() &&
          UpperAscii(s.PagingFilePath.substr(0, 2)) == UpperAscii(s.DriveName) &&
          UpperAscii(s.PagingFilePath) != UpperAscii(pagefile)) {
        ok = ScheduleRename(c.infra, m, s, s.PagingFilePath, "");
      }
      ok = ok && ScheduleRename(c.infra, m, s, s.DriveRoot + "PAGEFILE.NEW", pagefile);
      // What was just scheduled installs the new paging file at this
      // restart: the clean-up keeps it and undoes only the rest. Bringing
      // the start-up entries back takes the program's own as well, and the
      // last stage must still run after the restart.
      if (ok) {
        platform::Registry* reg = c.infra.services.registry;
        const auto entry = reg != nullptr ? reg->GetValue(RegRoot::CurrentUser, kRunOnceKey, "Zarnix") : std::nullopt;
        UndoVmSetup(c, false);
        if (entry && !reg->GetValue(RegRoot::CurrentUser, kRunOnceKey, "Zarnix")) {
          ok = WriteRunOnceFirst(*reg, RegRoot::CurrentUser, entry->text);
        }
      }
      break;
    default:
      break;
  }
  if (!ok) {
    AddErrorSource(c.infra.Errors, "RN");
    c.infra.Errors.CancelRequested = true;
  }
  if (!c.infra.Errors.CancelRequested) c.host.RestartSystem();
  if (!c.host.Closing()) {
    c.QuitRequested = true;
    s.VmSubstage = 0;
  }
  return c.host.Closing();
}

void UndoVmSetup(VmContext& c, bool clean) {
  VmSetupState& s = c.state;
  const VmMachine& m = c.machine;
  Desktop(c, true);
  c.host.RestoreStartups();
  if (!m.IsWinNT) {
    RestoreTempSetting(c.infra, m);
    // Before the batch that records them goes.
    RestoreZoneCopyAttributes(c.infra, m);
    RestoreAutoexec(c.infra, m);
  }
  if (!s.DriveRoot.empty()) {
    if (!m.IsWinNT) {
      DeleteFilesIn(c.infra, s.VmCopyFolder, true);
      RemoveFolder(c.infra, s.VmCopyFolder);
      ForceDelete(c.infra, m.WindowsDrive + "\\ZARN_DEL.TMP");
    }
    if (clean) {
      for (const char* name : {"PAGEFILE.NEW", "PAGEFILE.NUL", "PAGEFILE.TMP"}) ForceDelete(c.infra, s.DriveRoot + name);
      WithdrawOwnRenames(c.infra, m, s);
      PagingTable asked{};
      if (ReadPagingTableSetting(c.infra, "PagingIn", asked)) ReapplyPagingIn(c.infra, m, s);
      std::string sr;
      GetSetting(c.infra, "SR", sr, "");
      if (!sr.empty()) SetSystemRestore(c, sr, true);
    }
  }
  if (clean) {
    // No stage of an abandoned setup may run at the next start.
    RemoveRunOnce(c, RegRoot::CurrentUser);
    RemoveRunOnce(c, RegRoot::LocalMachine);
  }
  s.SetupDrive.clear();
  c.infra.Settings.SSD.clear();
  SaveSetting(c.infra, "SSD", "");
}

void FinishVmSetup(VmContext& c) {
  std::string sr;
  GetSetting(c.infra, "SR", sr, "");
  if (!sr.empty()) SetSystemRestore(c, sr, true);
  EndVmSetup(c);
  c.StayOpen = true;
}

void EndVmSetup(VmContext& c) {
  VmSetupState& s = c.state;
  c.host.ShowStage(0);
  s.VmStage = 0;
  s.VmSubstage = 0;
  s.ReservedZoneStart = s.ReservedZoneEnd = 0;
  s.ZoneCopiesPending = false;
  s.HeldOpenInZone = false;
  s.ZoneCopies.clear();
}

}  // namespace zarnix::system::vm
