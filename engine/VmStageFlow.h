// How a volume pass of the virtual memory setup differs from a defragment:
// the zone prepared when the drive has been read, the checks before any
// move, and each stage's move phases.
#pragma once

#include "engine/Placement.h"
#include "engine/VolumePass.h"

namespace zarnix::engine {

inline constexpr const char* kExcludedFilesQuestion =
    "You have excluded files on this drive. These\rmay be moved during virtual memory setup.";
// ErrorText when the drive has no "PAGEFILE.NEW" to place.
inline constexpr const char* kNoNewPagingFileText = "NSJJ";

// A stage other than the finishing one (-1, 1, 2, 3).
constexpr bool IsVmZoneStage(std::int16_t stage) { return (stage & 3) != 0; }

// FAT, once the allocation table is read: the first guess of the zone
// (cluster 2 over the requested size and 2 MB) and "PAGEFILE.NEW"'s place.
void PrepareVmZoneFat(EngineState& s, VolumeBackend& backend);

// Before the move phases: the new paging file must exist; the preparing
// pass asks about excluded files (attended runs), places the zone and
// decides the substage. False when the pass is to move nothing more.
bool VmStageChecks(DefragContext& ctx);

// The stage's moves once the fragmented files were made whole (stages -1,
// 1 and 2; stage 3 is PagingPass alone).
void RunVmStageMoves(DefragContext& ctx);

}  // namespace zarnix::engine
