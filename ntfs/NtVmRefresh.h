// FAT under Windows XP, stage 1 of the virtual memory setup: before the
// folder step joins fragmented folders, the new paging file's block must
// be settled in the file system's own view. Opening "PAGEFILE.NEW" once
// proves nothing else holds it; reading the bitmap again makes the free
// space the folder moves choose from match what the file system now has.
#pragma once

#include "engine/Placement.h"
#include "ntfs/NtfsState.h"

namespace zarnix::ntfs {

// Runs the step when it applies (stage 1, FAT, XP, fragmented folders
// waiting, "PAGEFILE.NEW" holding clusters), under the caption
// "Refreshing". False when the file could not be opened: the pass ends
// with "The file cannot be opened." (tag "DP").
bool RefreshBeforeFolderStep(engine::DefragContext& ctx, NtfsState& n);

}  // namespace zarnix::ntfs
