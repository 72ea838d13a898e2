// Renames and deletes the setup asks Windows to carry out while the
// machine next starts. On the NT family each request is one value under
// FileRenameOperations named "Zarnix setup <n>", so the undo can take back
// exactly its own and never another program's; on Windows 9x the lines go
// to WININIT.INI's [rename] section and the lines written are remembered in
// the settings ("VmLines") for the same reason.
#pragma once

#include <string>

#include "infra/Infra.h"
#include "system/vm/VmSetupState.h"

namespace zarnix::system::vm {

inline constexpr const char* kOwnRenamePrefix = "Zarnix setup ";
inline constexpr const char* kOwnWininitLinesSetting = "VmLines";

// The Windows 9x rename list: WindowsDir & "\WININIT.INI".
std::string WininitPath(const VmMachine& m);

// old renamed to new (replacing it) at the next start, or deleted when new
// is empty (only when old exists). Sets RenamesPending. False on a
// registry or file failure (error state set).
bool ScheduleRename(Infra& infra, const VmMachine& m, VmSetupState& s, const std::string& oldPath,
                    const std::string& newPath);

// Appends one line to WININIT.INI ("[rename]" first into an empty file);
// a file that cannot be written records "Open failed" under "WININIT.INI".
bool AppendWininitLine(Infra& infra, const VmMachine& m, VmSetupState& s, const std::string& line);

// True when the machine has renames waiting for a restart; then the user
// is told so ("You must restart your system before ...").
bool CheckPendingRestart(Infra& infra, const VmMachine& m);

// Takes back every rename this program scheduled for its setup: its
// FileRenameOperations values, its WININIT.INI lines (and the start-up
// copy lines of the drive's copy folder). Other requests and lines stay;
// WININIT.INI goes only when nothing of anyone else's is left in it.
void WithdrawOwnRenames(Infra& infra, const VmMachine& m, const VmSetupState& s);

}  // namespace zarnix::system::vm
