#include "engine/LostClusters.h"

namespace zarnix::engine {

bool ReportLostClusters(EngineState& s, std::int64_t clusters) {
  if (clusters <= 0) return true;
  s.Errors.LostFragments = true;
  UiOf(s).AddLogLine(LostClustersLine(clusters));
  if (s.IsWinNT) return true;
  s.Errors.CancelRequested = true;
  return false;
}

std::string LostClustersLine(std::int64_t clusters) {
  return "Lost clusters = " + std::to_string(clusters) + " (in use, owned by no file)";
}

}  // namespace zarnix::engine
