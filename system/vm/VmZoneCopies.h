// Windows 9x: the start-up copies of files Windows holds inside the zone.
// The stage-1 pass lists them; here each gets its place in the start-up
// batch ("AUTOEXEC.ADD": a COPY into the drive's copy folder, then ATTRIB
// giving the copy the attributes the original had) and three WININIT.INI
// lines that swap the copy in while Windows starts: the original goes to
// "ZARN.TMP", the copy takes its path, the original takes the copy's
// name. The original's attributes are cleared so that COPY sees it; the
// batch is written first, so the attributes are on record before any is
// cleared, and the undo puts them back from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "infra/Infra.h"
#include "system/vm/VmSetupState.h"

namespace zarnix::system::vm {

inline constexpr const char* kZoneCopiesBatchName = "AUTOEXEC.ADD";
inline constexpr const char* kZoneCopyPrefix = "~ZA";

// "ATTRIB +R +H +S" for the read-only, hidden and system bits; "" when none.
std::string AttribWords(std::uint32_t attributes);

// Writes the batch and the renames for s.ZoneCopies. True when copies are
// pending; false with the error state set (tag "SP1") when one could not
// be prepared.
bool PrepareZoneCopies(Infra& infra, const VmMachine& m, VmSetupState& s);

// Undo before the start-up ran: each original named by the program's
// batch (AUTOEXEC.ADD, or AUTOEXEC.BAT while it is the program's) gets
// back the attributes its ATTRIB line records.
void RestoreZoneCopyAttributes(Infra& infra, const VmMachine& m);

}  // namespace zarnix::system::vm
