// Start-ordered lists of (cluster, FileTable index) pairs: MovableByStart
// and FragmentedByStart, and the lookup "which file starts at cluster c".
#pragma once

#include <cstdint>
#include <vector>

#include "engine/EngineState.h"

namespace zarnix::engine {

// Sorts the first count pairs by cluster (ties by file index).
void SortPairs(std::vector<ClusterFilePair>& list, std::size_t count);

// MovableByStart for packing from position p: movable files (no NoMoveMask
// bit, SizeSectors > 0 and <= maxSectors) starting below limit and above the
// first free run at or beyond p, or Fragmented.
void BuildMovableForPacking(EngineState& s, std::int32_t p, std::int32_t limit,
                            std::int32_t maxSectors);
// MovableByStart of the files with SizeSectors > 0 and (Flags & mask) == value.
void BuildMovableByMask(EngineState& s, std::uint32_t mask, std::uint32_t value);
// FragmentedByStart: Fragmented files hit by no NoMoveMask bit.
void BuildFragmentedByStart(EngineState& s);

// The file that starts at cluster c: the move log first, then
// MovableByStart (only if that file still starts at c); 0 when none.
std::int32_t FileAtCluster(const EngineState& s, std::int32_t c);

}  // namespace zarnix::engine
