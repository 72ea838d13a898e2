// Checking the FAT while drawing the first map: cell kinds, links that leave
// the volume, clusters pointed to twice, chain heads and fragmented chains,
// and after the folder walk the chains that no file owns.
#pragma once

#include <cstdint>

#include "engine/EngineState.h"

namespace zarnix::fat {

// Sets / tests bit (c - 2) of ChainSeen; false when c is outside the volume.
bool ChainSeenTest(const engine::EngineState& s, std::int64_t c);
void ChainSeenSet(engine::EngineState& s, std::int64_t c);

// Map, cross-links and chain counts (tag "FP"). countChains: count chains
// and fragmented chains (always on a full analysis).
bool ScanFat(engine::EngineState& s, bool countChains);

// Re-reads the FAT and rebuilds the map from it (tag "FR"), then draws
// the files the last analysis knows: the paging file as Swap, other files
// hit by NoMoveMask as Fixed, the first cell of fragmented files as Frag.
bool RefreshFatMap(engine::EngineState& s, class SectorReader& reader);

// After the walk: fewer clusters owned by files and folders than are in
// use means lost chains or loops, reported by ReportLostClusters (which
// stops the pass on Windows 9x only).
bool CheckLostChains(engine::EngineState& s);

}  // namespace zarnix::fat
