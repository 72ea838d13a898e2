// One move and its bookkeeping: the free-space segments, the size classes,
// the map, the move log, the counters and the give-up rule for files whose
// moves keep failing.
#pragma once

#include <cstdint>
#include <string>

#include "engine/Placement.h"

namespace zarnix::engine {

// Moves a file, whole, to one run at target. holdFreed: the old runs go to
// the held-free list instead of straight back to the free space.
bool MoveFile(DefragContext& ctx, std::int32_t file, std::int32_t target, bool holdFreed);

// Removes a placed run from the free-space segments. A run that already is
// the file's own allocation counts as taken.
bool TakeFreeRun(DefragContext& ctx, std::int32_t start, std::int32_t length, std::int32_t file);

// Counters after a file changed state (delta +1 / -1).
void UpdateFragCounters(EngineState& s, std::uint32_t flags, std::int32_t delta, std::int32_t clusters);

// Gives a file up for this pass (only while MovePhaseActive).
void MarkKeepInPlace(EngineState& s, std::int32_t file, const std::string& path);

// Progress figures and the release of held-back runs.
void ProgressTick(DefragContext& ctx, bool purge);
// Progress panel for a move phase.
void SetPhase(DefragContext& ctx, const std::string& caption);

// Full display path of a file (its folder's path, "\", its name).
std::string MovedFilePath(DefragContext& ctx, std::int32_t file);

}  // namespace zarnix::engine
