// Planned placement ("Fast placement (fewest moves)"): before moving
// anything it works out where the packed volume ends, then walks the gaps
// once from the start and fills each with files that have to move anyway:
// the fragmented ones and those lying beyond that end, largest fitting
// file first. A gap is filled only when the chosen files fill it exactly,
// so every move of the walk is final and leaves no sliver behind. A
// fragmented file that stands in the way of a gap goes whole to the lowest
// run above that holds it, and may come down once more later. Gaps that
// moves open behind the walk are filled the same way. What the walk
// leaves (gaps no set of such files fills exactly, fragmented files no
// gap held) goes to the sweeps of the standard placement, so both end in
// the same state. Unmovable files, the reserved zone and (with strategic
// placement) the files beyond the last free run stay put.
//
// Every move goes through MoveFile, so both FAT paths and the NT mover
// keep their own crash guarantees and the free-space bookkeeping.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/Placement.h"

namespace zarnix::engine {

// Whether the pass uses the planned placement: the setting is on, it is an
// ordinary defragment, and freed runs are usable at once (on NT 4.0 and
// 2000 they are held back, which the single walk cannot wait for).
bool PlannedPlacementApplies(const EngineState& s);

// Runs the planned placement over the volume. Returns the files moved.
std::int32_t PlannedPlacement(DefragContext& ctx);

struct PlacementBound {
  // First cluster past the volume packed from its start (files whole, the
  // unmovable ones and the reserved zone left where they are).
  std::int64_t PackedEnd = 0;
  std::int64_t FragmentedClusters = 0;  // movable fragmented files: each must move
  // Movable whole files reaching past PackedEnd: packing must move them.
  std::int64_t PackingClusters = 0;
  std::int64_t MustMove() const { return FragmentedClusters + PackingClusters; }
};

// The least a defragment that leaves every movable file whole and the
// volume packed must move. runsOf gives a fragmented file's runs (false
// when unknown: its pieces then count as unmovable space).
PlacementBound ComputePlacementBound(const EngineState& s,
                                     const std::function<bool(std::int32_t, RunList&)>& runsOf);

}  // namespace zarnix::engine
