// A placement run on a copy of the volume's state, to learn what it would
// move without moving anything: the copy's moves go to a model of the
// volume that remembers which clusters they freed and filled, and asks
// the real file-system side only about what no modelled move touched
// (runs of files not moved yet, clusters left as they are). The planned
// placement runs both placements this way and takes the one that moves
// fewer clusters.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/Placement.h"

namespace zarnix::engine {

// The clusters the placement would move, run on a copy of ctx's state and
// placement state; ctx itself, the volume and the display stay as they
// are. A Stop pressed meanwhile ends the model early and is left set in
// ctx's state.
std::int64_t ModelledClusters(DefragContext& ctx, const std::function<void(DefragContext&)>& placement);

}  // namespace zarnix::engine
