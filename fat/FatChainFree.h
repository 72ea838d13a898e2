// Windows 9x: giving a file in the root folder free clusters of the volume
// directly, by writing its chain into the allocation table and pointing its
// directory entry at it. Serves the virtual memory setup (the new paging
// file over the reserved zone, the temporary paging file).
//
// Crash safety: each run is checked free on disk and in the table before
// anything is linked, the chain is made durable before the directory entry
// names it, and a failure part-way frees again every run already chained
// (never a cluster found in use). A crash leaves at worst a chain no entry
// owns.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/EngineState.h"
#include "fat/FatMover.h"

namespace zarnix::fat {

// (start, length) runs of free clusters, ascending and apart.
using ClusterRuns = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Gives the root-folder file name (which must exist without clusters)
// every cluster of runs, chained upward: each cluster points to the next
// higher one, the highest ends the chain. Returns the clusters given (the
// lowest one in first), 0 when none were: a cluster of the highest run
// found in use ends quietly; one of a lower run is "FFS1", a failed entry
// update "FFS2" (tag "FFS"). The free-space segments are rebuilt from the
// table afterwards.
std::int64_t ChainFreeRuns(engine::EngineState& s, FatMover& mover, const std::string& name, const ClusterRuns& runs,
                           std::int32_t& first);

// The same over the free-space segments from slot high down to slot low.
std::int64_t ChainFreeSegments(engine::EngineState& s, FatMover& mover, const std::string& name, std::int32_t low,
                               std::int32_t high, std::int32_t& first);

}  // namespace zarnix::fat
