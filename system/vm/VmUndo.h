// What lets a later start of the program find and undo a setup that ended
// without its own undo (the program killed, the machine switched off).
#pragma once

#include <string>

#include "infra/Infra.h"
#include "system/vm/VmSetupState.h"

namespace zarnix::system::vm {

// Records the setup's drive ("D:\") in the setting "SSD" as soon as the
// setup has written anything to it (its empty "PAGEFILE.NEW"), so that a
// run that never reaches its first restart is undone by the next start as
// well. The setup's own notion of "a setup already in progress" stays with
// its state, which this does not change.
void MarkSetupUnderWay(Infra& infra, const std::string& driveRoot);

// Windows 9x, a start of the program with no stage to run: while TMP still
// names the setup's own temporary folder (the restart that brings the old
// value back has not happened yet) true, and the folder stays; otherwise
// the folder and its files go, and false. Nothing on the NT family.
bool SetupTempFolderInUse(Infra& infra, const VmMachine& m);

}  // namespace zarnix::system::vm
