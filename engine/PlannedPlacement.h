// Planned placement ("Fast placement (fewest moves)"): the final layout is
// worked out before anything moves, then reached with as few moves as the
// free space allows.
//
// Layout. The movable files end packed from the first placeable cluster
// (free runs and the movable files' own clusters, the reserved zone cut
// out) up to where their clusters run out. Whole files already inside that
// area may stay; fragmented files and files reaching past its end must
// move. Large files that must move get their places first: the stretch of
// their size holding the fewest clusters of staying files (those then move
// too), less a credit per staying file, since each one taken out joins two
// gaps and fills a small gap elsewhere. A walk from the start keeps each staying file where it is and fills
// the gap before it with files that move anyway, largest fitting first,
// only when they fill it exactly (a partly filled gap would have to be
// closed by sliding files later). A gap nothing fills exactly takes in the
// smaller staying file beside it, which then moves too. Files whose own clusters
// lie where they would go, or that would swap places with a file already
// placed, are passed over: either would need a temporary place.
//
// Moves. A file moves once its target is free; a file that holds up no
// other move is held back until the end. When none can move, each group
// of waiting moves that wait (through one another) only for themselves
// has a cycle to break: of each such group, the move whose blockers cost
// least to clear (per cluster of its own) gets them out of the way. A
// blocker exchanges targets with a held-back file of its size whose
// target is already free (early enough not to add waves), and goes
// straight to its last place; otherwise it is parked once beyond the
// packed end (its second and last move), in space free from the start.
// Then the moves go on. The moves are first rehearsed on the model: a
// plan that would run out of room to park is not begun. The rehearsed
// moves are then carried out in waves, each as early as the moves it
// waits for allow, so the mover's groups of moves sharing barriers follow
// the longest chain of waiting moves; where parking a few files moved
// only once cuts those chains cheaply, they are parked first (again in
// space free from the start, and only while room is left there).
// Whatever the plan could not reach is left to the sweeps of the standard
// placement, so both end in the same state.
//
// Choice. Where small gaps among staying files leave the plan only poor
// choices (small clusters above all), the standard placement can move
// less. Both are therefore first run on a model of the volume, and the
// plan is carried out only when it moves no more clusters. A plan whose
// rehearsal ran out of room to park is then also weighed: its moves up to
// there, the sweeps doing the rest, against the sweeps alone. Unmovable files, the reserved
// zone and (with strategic placement) the files beyond the last free run
// stay put.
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

// Runs the planned placement over the volume, unless the standard
// placement would move fewer clusters: both are first run on a model of
// the volume (PlacementModel.h; volumes of up to a quarter of a million
// files, above which a plan is carried out when its rehearsal went
// through whole). False: nothing was moved, the standard placement is to
// run.
bool PlannedPlacement(DefragContext& ctx);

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
