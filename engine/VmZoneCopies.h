// Windows 9x, stage 1 of the virtual memory setup: files that Windows holds
// in place cannot be moved while it runs, but its next start can copy them
// (the start-up batch) and swap the copy in (WININIT.INI). The pass lists
// the ones that lie where the zone belongs, clears the rest of the zone
// with room to spare for the copies, and hands the list to the setup,
// which writes the batch and the renames once the drive is given back.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/Placement.h"

namespace zarnix::engine {

// Extra room kept in the zone while start-up copies are prepared.
inline constexpr std::int32_t kZoneCopiesExtraMB = 8;

// FileTable entries held in place (Unmovable, but no folder, boot file or
// paging file) with a run inside the zone's first place: from cluster 2
// over the requested size and its margin, before any slide past fixed runs.
std::vector<std::int32_t> FilesToCopyAtStartup(DefragContext& ctx);

// The whole step; true when copies were listed in s.Vm.ZoneCopies (the
// stage then waits for the start-up instead of going on to stage 2).
bool CopyZoneFilesAtStartup(DefragContext& ctx);

}  // namespace zarnix::engine
