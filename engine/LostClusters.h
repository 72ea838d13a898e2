// Lost clusters: marked in use, owned by no file or folder. A move cut off
// between claiming its target and switching the owner leaves them; they
// are safe (nothing points at them) and a checker frees them, but the user
// must hear of them on every path, in the same words.
#pragma once

#include <cstdint>
#include <string>

#include "engine/EngineState.h"

namespace zarnix::engine {

// Each file system's analysis calls this once it has counted the clusters
// in use that no file owns (0: none). Sets LostFragments and logs how many
// there are. Windows 9x stops the pass there (false is returned); the NT
// family goes on, since its moves only ever take clusters the volume calls
// free and never touch lost ones, and the report at the end says the same.
bool ReportLostClusters(EngineState& s, std::int64_t clusters);

// The log line of ReportLostClusters.
std::string LostClustersLine(std::int64_t clusters);

}  // namespace zarnix::engine
