// The main window's run state: start-up values, run-mode flags and the
// command driver's flags, under the names the rest of the program uses.
// One instance lives in the window; tests create fresh windows.
#pragma once

#include <cstdint>
#include <string>

#include "app/CommandLine.h"
#include "engine/VmStagePlan.h"

namespace zarnix::app {

struct ZarnState {
  // Start-up.
  std::string CommandLine;
  bool AutoRun = false;
  bool RunHidden = false;
  bool StartupsSuspended = false;
  std::uint32_t PriorityClass = kAboveNormalPriority;
  bool WindowReady = false;
  bool LastRunStopped = false;
  std::int32_t WindowType = 0;  // 0 normal, 1 minimized, 2 maximized
  std::string ProgramDir;
  std::string LogFile;
  std::string WindowsDir;
  std::string WindowsDrive;
  std::string SystemDir;
  std::uint32_t MemoryMB = 0;
  std::int32_t MinPagingMB = 32;
  std::int32_t RecommendedPagingMB = 256;
  std::int32_t MoveLogSize = 1023;
  std::string PagingFileBase;
  bool Unattended = false;
  int VmStage = 0;
  // What a stage's pass is told, and what it left (virtual memory setup).
  engine::VmStagePlan VmPlan;

  // Window fields.
  bool ScheduledRun = false;
  bool RestoreNeeded = false;
  // What was left over asks for a restart to be undone (read before the
  // interactive start restores the start-up items and desktop settings).
  bool RestartToRestore = false;
  bool StayOpen = false;
  bool QuitRequested = false;
  // A restart stage of the virtual memory setup could not go on; the run
  // ends as failed once the setup is taken back.
  bool VmStageFailed = false;
  bool Closing = false;
  bool RestartRequested = false;
  bool SettingSize = false;
  bool TimerArmed = false;
  std::string SetupDrive;
  bool Busy = false;
  bool BatchOff = false;
  bool FirstUse = false;  // setting "FU"

  // Command driver.
  bool CommandRunning = false;
  bool FirstPassDone = false;
  bool AnalysisValid = false;
  bool DefragDone = false;
  bool RunningDriveList = false;
  bool FullAnalysis = false;
  bool DefragRequested = false;
  bool MftTuneupMode = false;
  int CurrentDrive = -1;

  // Layout metrics: layout units (1/1440 inch) per pixel.
  int TPX = 15;
  int TPY = 15;
  int CellSize = 4;
};

}  // namespace zarnix::app
