// What an erase makes sure of before its first write, and what it keeps
// out of every write after that.
//
// An erase writes into every cluster the allocation structures call free.
// On a damaged volume "free" can be a live file's data (a record whose
// runs $Bitmap calls free, a FAT chain that runs into a free entry), so an
// erase makes the structural checks a defragment makes before its first
// move, through the same analysis, and refuses a volume those checks
// refuse, with the same errors. The checks cannot see what another
// program does afterwards, so the writers keep a last guard of their own:
// a cluster some file's chain or record reaches is never written.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/EngineState.h"
#include "engine/VolumePass.h"

namespace zarnix::system {

// The full analysis of a defragmenting pass, through backend, stopped
// where that pass would begin to move files. True when the volume passed;
// false leaves the pass's errors in s (a structural error, lost clusters,
// an unreadable or busy drive) exactly as the defragment would leave them.
// s.FullAnalysis and s.DefragRequested are as they were afterwards.
bool PassesDefragChecks(engine::EngineState& s, engine::VolumeBackend& backend);

// The analysis found no volume to check (nothing was identified).
bool CheckFoundNoVolume(const engine::EngineState& s);

// FAT: the first cluster of every file and folder the analysis found (and
// the FAT32 root folder's), for ClustersReachedByChains.
std::vector<std::int32_t> ChainHeadsOf(const engine::EngineState& s);

// FAT: one flag per cluster number (index = cluster), set for every cluster
// a chain from one of heads reaches in the FAT as it is now, a free entry
// where a chain wrongly continues included. Each walk is bounded by the
// volume's cluster count and stops at a cluster already reached.
std::vector<bool> ClustersReachedByChains(const engine::EngineState& s, std::span<const std::int32_t> heads);

}  // namespace zarnix::system
