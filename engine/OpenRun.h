#pragma once

#include <cstdint>

#include "engine/Placement.h"

namespace zarnix::engine {

// On a nearly full volume the free space can lie in runs that are each too
// short for a fragmented file although together they hold it many times
// over, walled in by whole files that packing never moves (nothing above
// them fits the runs below). This opens a run for the smallest fragmented
// file no run holds: a whole file next to a free run moves into another
// run that holds it (the shortest), so the first run grows by the file; of
// all such moves the one that gathers the free space most (the sum of the
// squared run lengths grows most) is made, until a run holds the file or
// no move gathers any more. Not where freed runs are held back (NT 4.0 /
// 2000). Returns the moves made.
std::int32_t OpenRunForUnplaced(DefragContext& ctx);

}  // namespace zarnix::engine
