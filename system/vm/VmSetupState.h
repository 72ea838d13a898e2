// What the virtual memory setup knows while it runs, and what it is told
// about the machine. The setup spans several restarts of the machine:
// everything that must survive one lives in the settings key ("SSD",
// "PagingIn", "PagingOut", "SR", "TMP") and in the restart-time files and
// keys, never only here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/VmStagePlan.h"
#include "infra/Infra.h"
#include "system/vm/PagingTable.h"

namespace zarnix::system::vm {

// The machine's folders and Windows family as the setup needs them.
struct VmMachine {
  bool IsWinNT = true;
  bool IsWinXP = false;
  bool IsWin2000 = false;
  std::string WindowsDir = "C:\\WINDOWS";  // no trailing backslash
  std::string WindowsDrive = "C:";
  std::string BootDir = "C:\\";            // with its backslash
  std::string ProgramDir;                 // with its backslash
  std::string HelpFile;
  // Windows 9x: WindowsDrive & "\ZARNIX.___".
  std::string PrivateTempDir = "C:\\ZARNIX.___";
  std::int32_t MinPagingMB = 32;
};

struct VmSetupState {
  // 0 none, -1 preparing pass, 1, 3 and 4 the stages after restarts.
  int VmStage = 0;
  // From the preparing pass: 0 continue, 1 shrink the old paging file by
  // a restart first, 2 place a temporary paging file first, 3 last stage.
  int VmSubstage = 0;
  std::int64_t NewPagingMB = 0;
  std::int64_t NewPagingMaxMB = 0;
  // The drive's paging file as the volume pass found it ("D:\pagefile.sys").
  std::string PagingFilePath;
  std::int64_t ReservedZoneStart = 0;
  std::int64_t ReservedZoneEnd = 0;
  bool RenamesPending = false;
  // "D:\" while a setup runs (setting "SSD").
  std::string SetupDrive;
  // The drive being set up, "D:\" and "D:".
  std::string DriveRoot;
  std::string DriveName;
  bool DriveIsNtfs = false;
  // DriveRoot & "ZARN_REN.TMP".
  std::string VmCopyFolder;
  // Windows 9x: the last stage pass left copies for the start-up batch.
  bool ZoneCopiesPending = false;
  // Windows 9x: the last stage pass found a file held open below the
  // zone's end.
  bool HeldOpenInZone = false;
  // Windows 9x: what the stage-1 pass found held in the zone (full paths).
  std::vector<std::string> ZoneCopies;
  PagingTable PagingTableIn{};
  PagingTable PagingTableOut{};

  // The plan a stage's pass takes, filled from the state.
  engine::VmStagePlan Plan(std::int32_t minPagingMB) const;
};

// Makes drive the setup's drive ("D:" or "D:\" or "D"): DriveRoot,
// DriveName and VmCopyFolder follow it.
void SetSetupDrive(VmSetupState& s, const std::string& drive);

}  // namespace zarnix::system::vm
