#include "system/erase/EraseChecks.h"

#include <algorithm>

#include "engine/IndexCast.h"

namespace zarnix::system {

using engine::AsIndex;
using engine::EngineState;

bool PassesDefragChecks(EngineState& s, engine::VolumeBackend& backend) {
  const bool fullAnalysis = s.FullAnalysis;
  const bool defragRequested = s.DefragRequested;
  s.FullAnalysis = true;
  // No move phase is given: the pass ends where a defragment would begin
  // to move, after every check it makes.
  s.DefragRequested = false;
  engine::PassServices services;
  services.Backend = &backend;
  engine::VolumePass(s, services);
  s.FullAnalysis = fullAnalysis;
  s.DefragRequested = defragRequested;
  const ErrorState& e = s.Errors;
  return !e.CancelRequested && !e.ErrorOccurred && !e.StructureError && !e.LostFragments && !e.DriveBusy &&
         s.DiskTotalClusters > 0;
}

bool CheckFoundNoVolume(const EngineState& s) { return s.DiskTotalClusters == 0 && !s.Errors.ErrorOccurred; }

std::vector<std::int32_t> ChainHeadsOf(const EngineState& s) {
  std::vector<std::int32_t> heads;
  if (s.RootCluster >= 2) heads.push_back(s.RootCluster);
  for (std::int32_t i = 0; i <= s.FileTableCount && AsIndex(i) < s.FileTable.size(); ++i) {
    if (s.File(i).FirstCluster >= 2) heads.push_back(s.File(i).FirstCluster);
  }
  return heads;
}

std::vector<bool> ClustersReachedByChains(const EngineState& s, std::span<const std::int32_t> heads) {
  const std::int64_t last = std::min<std::int64_t>(s.LastCluster, static_cast<std::int64_t>(s.FatTable.size()) - 1);
  std::vector<bool> reached(AsIndex(std::max<std::int64_t>(last + 1, 0)), false);
  for (const std::int32_t head : heads) {
    std::int64_t c = head;
    for (std::int64_t steps = 0; c >= 2 && c <= last && !reached[AsIndex(c)] && steps <= s.ClusterCount; ++steps) {
      reached[AsIndex(c)] = true;
      const std::int32_t next = engine::FatValue(s.FatTable[AsIndex(c)]);
      if (next >= engine::kFatReservedFirst) break;
      c = next;
    }
  }
  return reached;
}

}  // namespace zarnix::system
