// Writes the paging-file configuration to the machine: "PagingFiles" on
// the NT family, system.ini's [386Enh] on Windows 9x, and schedules the
// deletes of paging files that are no longer wanted.
#pragma once

#include <string>

#include "infra/Infra.h"
#include "system/vm/VmSetupState.h"

namespace zarnix::system::vm {

// The paging-file table the machine uses now: "PagingFiles" (NT family)
// or system.ini (Windows 9x).
PagingTable CurrentPagingTable(Infra& infra, const VmMachine& m);

// Reads the settings "PagingIn" into PagingTableIn and listName into the
// other table; the table written is PagingTableIn, with the drive of
// newPath given (min, max, newPath) when newPath is not empty. With
// deleteOthers, a paging file the other table lists on a drive that
// PagingTableIn leaves without one is deleted at the next start. Without
// newPath, an entry that holds its drive's root (it was read as naming only
// the drive) and a file name that does not exist on the machine is written
// naming only the drive again. False
// when a list could not be read or the configuration not written.
bool ApplyPagingTable(Infra& infra, const VmMachine& m, VmSetupState& s, const std::string& listName,
                      std::int64_t minMB, std::int64_t maxMB, const std::string& newPath, bool deleteOthers);

// The configuration asked for, as it was before any stage changed it.
bool ReapplyPagingIn(Infra& infra, const VmMachine& m, VmSetupState& s);

// A stored paging list setting ("PagingIn", "PagingOut") as a table.
bool ReadPagingTableSetting(Infra& infra, const std::string& name, PagingTable& table);

}  // namespace zarnix::system::vm
