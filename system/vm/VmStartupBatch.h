// Windows 9x only: the start-up batch that carries a setup across a
// restart (files copied before Windows holds them, the temporary folder
// pointed at the program's own), and its undo. The user's AUTOEXEC.BAT
// waits as AUTOEXEC.___ meanwhile and WININIT.INI puts it back once the
// program's batch has run. Only a batch whose first line is ":Zarnix" is
// ever the program's: no other is deleted or emptied.
#pragma once

#include <string>

#include "infra/Infra.h"
#include "system/vm/VmSetupState.h"

namespace zarnix::system::vm {

inline constexpr const char* kOwnBatchMark = ":Zarnix";
// The registry environment key the program points TMP at (written without
// a blank, as the program has always used it).
inline constexpr const char* kVmEnvironmentKey = "System\\CurrentControlSet\\Control\\SessionManager\\Environment";

bool IsOwnBatch(const std::string& text);

bool SetupAutoexec(Infra& infra, const VmMachine& m, VmSetupState& s);
void RestoreAutoexec(Infra& infra, const VmMachine& m);
void RestoreTempSetting(Infra& infra, const VmMachine& m);

}  // namespace zarnix::system::vm
