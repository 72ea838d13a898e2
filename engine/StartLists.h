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
// The same list for the packing's rounds: after the first build only the
// files recorded by NoteFileChanged since are looked at again, and the
// files the first free run passed are dropped, which gives the list the
// full build gives while the free run only moves up (else it builds in
// full). The size classes built next follow the same changes.
void RefreshMovableForPacking(EngineState& s, std::int32_t p, std::int32_t limit, std::int32_t maxSectors);
// Records that a file may have moved or changed its flags, for the next
// refresh (a no-op while no refreshable list is kept).
void NoteFileChanged(EngineState& s, std::int32_t file);
// Forgets the files recorded (the lists now follow them).
void ClearNotedFiles(EngineState& s);
// MovableByStart of the files with SizeSectors > 0 and (Flags & mask) == value.
void BuildMovableByMask(EngineState& s, std::uint32_t mask, std::uint32_t value);
// FragmentedByStart: Fragmented files hit by no NoMoveMask bit.
void BuildFragmentedByStart(EngineState& s);

// The file that starts at cluster c: the move log first, then
// MovableByStart (only if that file still starts at c); 0 when none.
std::int32_t FileAtCluster(const EngineState& s, std::int32_t c);

}  // namespace zarnix::engine
