// The FAT32 root folder in pieces made whole on the path that writes the
// volume directly.
#pragma once

#include <cstdint>

#include "engine/EngineState.h"

namespace zarnix::fat {

class FatMover;

// Whether a root that no free run holds now may be tried again later.
enum class RootTry { First, Last };

// Moves a FAT32 root folder in pieces whole to the lowest free run that
// holds it (outside the reserved zone). The first try comes before the
// placement phases: they never move it (it is entry 0 of the file table,
// kept where it stands), and its old clusters are free for them. The last
// try comes after them, into the free space they packed; a root still in
// pieces then is counted with the fragmented files kept in place and
// said in the log. Returns the clusters moved (0 when the root was whole,
// no run holds it, or the move was refused).
std::int64_t MakeFat32RootWhole(engine::EngineState& s, FatMover& mover, RootTry attempt);

// A whole FAT32 root folder moves down into the lowest free run below it
// that holds it. The placement phases keep the root where it stands, so a
// free run packing left beside it would stay there for good; once the root
// has moved, that run lies among files the phases do move. Only in an
// ordinary pass. Returns the clusters moved.
std::int64_t MoveFat32RootDown(engine::EngineState& s, FatMover& mover);

}  // namespace zarnix::fat
