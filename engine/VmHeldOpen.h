// Windows 9x, the stage passes of the virtual memory setup: a file that a
// running program holds open below the zone's end may keep the new paging
// file from its place, so the setup takes one more restart (stage 3) and
// finishes the zone when the program no longer holds it.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/EngineState.h"

namespace zarnix::engine {

// The runs of a FileTable entry; false when they cannot be read.
using RunsOfFile = std::function<bool(std::int32_t fileIndex, RunList& runs)>;

// True when an entry held open (`OpenFile`, or held in place by Windows:
// `Unmovable` and no folder, boot file or paging file) has a cluster below
// zoneEnd.
bool AnyFileHeldOpenBelow(const EngineState& s, std::int64_t zoneEnd, const RunsOfFile& runsOf);

}  // namespace zarnix::engine
