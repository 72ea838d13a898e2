// The move log: new start clusters of the files moved in the current sweep,
// sorted by cluster, so that "which file starts at c" stays right after
// moves without rebuilding MovableByStart. A full log, or a start recorded
// for two files, sets MoveLogFull and the sweep rebuilds its lists.
#pragma once

#include <cstdint>

#include "engine/EngineState.h"

namespace zarnix::engine {

// Empties the log and gives it MoveLogSize slots.
void ResetMoveLog(EngineState& s);
// Records file's new start. Returns false (and sets MoveLogFull) when the log
// is full or the start is already logged for another file.
bool RecordMove(EngineState& s, std::int32_t newStart, std::int32_t file);
// The file logged at cluster c, or 0.
std::int32_t LoggedFileAt(const EngineState& s, std::int32_t c);
// MoveLogSize for the system: 1023; on NT or Me by installed memory.
std::int32_t MoveLogSizeFor(bool isNtOrMe, bool isNt4Or2000, std::uint64_t memoryBytes);

}  // namespace zarnix::engine
