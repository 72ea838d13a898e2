// The FAT32 root folder in pieces made whole on the path that writes the
// volume directly.
#pragma once

#include <cstdint>

#include "engine/EngineState.h"

namespace zarnix::fat {

class FatMover;

// Moves a FAT32 root folder in pieces whole to the lowest free run that
// holds it (outside the reserved zone), before the placement phases: they
// never move it (it is entry 0 of the file table, kept where it stands),
// and its old clusters are free for them. Returns the clusters moved (0
// when the root was whole, no run holds it, or the move was refused).
std::int64_t MakeFat32RootWhole(engine::EngineState& s, FatMover& mover);

}  // namespace zarnix::fat
