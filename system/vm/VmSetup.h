// The virtual memory setup's driver: the sequence of stage passes and
// restarts that moves a paging file into one block at the start of its
// drive, and the undo of every change it made. The window supplies what
// belongs to it (the stage passes, closing programs, start-up items, the
// restart) through VmHost; everything the setup writes goes to the
// machine's registry and drives through the shared services.
#pragma once

#include <string>

#include "engine/VmStagePlan.h"
#include "infra/Infra.h"
#include "system/vm/VmSetupState.h"

namespace zarnix::system::vm {

inline constexpr const char* kRunOnceKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
inline constexpr const char* kVmCanceledText = "This operation was canceled";

class VmHost {
 public:
  virtual ~VmHost() = default;
  // One stage's unattended defragment of the setup drive (the window's
  // command path with VmStage set); the plan comes back as the pass left
  // it. False when the pass was stopped.
  virtual bool RunStagePass(int vmStage, engine::VmStagePlan& plan) = 0;
  // Places "PAGEFILE.TMP" beyond the reserved zone (the drive engine).
  virtual bool MoveToTempSwap(const engine::VmStagePlan& plan) = 0;
  // Asks the machine's programs to close; true when all did.
  virtual bool CloseApplications() = 0;
  virtual bool SuspendStartups() = 0;
  virtual void RestoreStartups() = 0;
  // The LAN users (asking the user); false stops the restart.
  virtual bool DisconnectLanUsers() = 0;
  // Records the restart on the machine; the program then ends.
  virtual void RestartSystem() = 0;
  virtual bool Closing() = 0;
  // XP: System Restore monitoring of a drive ("D:\"); true when switched.
  virtual bool SetSystemRestoreMonitoring(const std::string& driveRoot, bool on) = 0;
  // The stage panel's highlighted line; 0 hides it.
  virtual void ShowStage(int /*stage*/) {}
};

struct VmContext {
  Infra& infra;
  const VmMachine& machine;
  VmSetupState& state;
  VmHost& host;
  // An unattended run (a restart stage), and whether the setup was begun
  // from the Tools menu in this run.
  bool AutoRun = false;
  bool FromTools = false;
  // Out: the program should end (a stage ended the setup unattended), or
  // stay open after the last stage.
  bool QuitRequested = false;
  bool StayOpen = false;
  // Out: a restart stage ended without scheduling the next one; the
  // setup was taken back and the run must end as failed.
  bool StageFailed = false;
};

// "^" & stage digit & letter: the command line of a restart stage.
std::string StageCommand(int stageDigit, char letter);

// The stage digit of a "^" command line to VmStage (0 for a digit no stage has).
int VmStageOfDigit(int digit);

// The preparing pass and what its substage asks for. False when stopped.
bool RunVmStages(VmContext& c);
// After a stage's pass: the next restart, or the end of the setup.
void NextVmStage(VmContext& c);
bool ScheduleStage(VmContext& c, const std::string& code);
bool ScheduleVmRestart(VmContext& c, const std::string& command, bool currentUser);
bool ContinueVmRestart(VmContext& c);

// Undo. clean: also the setup's files on the drive, its renames and the
// paging configuration asked for, and System Restore back on.
void UndoVmSetup(VmContext& c, bool clean);
// The setup is over: its state and the settings that carried it.
void EndVmSetup(VmContext& c);

// After the last stage's pass: System Restore back on for the drive kept
// in "SR", the setup ended, the window stays open.
void FinishVmSetup(VmContext& c);

// A restart stage: the sizes the setup asked for on its drive ("PagingIn"),
// into NewPagingMB/NewPagingMaxMB. False (and the setup undone) when the
// list cannot be read or gives the drive no size.
bool ResumeVmStage(VmContext& c);

// XP and a drive that is not NTFS: switches System Restore monitoring and
// keeps the switched-off drive in "SR".
void SetSystemRestore(VmContext& c, const std::string& driveRoot, bool on);

}  // namespace zarnix::system::vm
