// A write or barrier of the open volume failed. What such a failure left on
// the disk is not known, so the pass stops at once with the write error and
// its code, and the engine's tables are brought in line with the moves the
// failed barrier gave back: no move counts as made that is not.
#pragma once

#include <cstdint>

#include "engine/EngineState.h"
#include "ntfs/NtfsState.h"

namespace zarnix::ntfs {

// True when the volume reports a write fault. The first time, the pass is
// stopped with "Error writing drive" (or "Disk full") and the code, and
// the clusters that may stay marked in use are named in the log list.
bool StopOnWriteFault(engine::EngineState& s, NtfsState& n);

// Moves the volume accepted and then gave back: each one's file is read
// again (its entry, first cluster and fragment counters follow it), and
// the move is taken out of MovedCount and out of movedClusters.
void FollowUndoneMoves(engine::EngineState& s, NtfsState& n, std::int64_t& movedClusters);

}  // namespace zarnix::ntfs
