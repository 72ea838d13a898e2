#include "engine/MoveLog.h"

#include <algorithm>

namespace zarnix::engine {
namespace {

auto LowerBound(const std::vector<ClusterFilePair>& log, std::int32_t c) {
  return std::lower_bound(log.begin(), log.end(), c,
                          [](const ClusterFilePair& p, std::int32_t v) { return p.Cluster < v; });
}

}  // namespace

void ResetMoveLog(EngineState& s) {
  s.MoveLog.clear();
  s.MoveLog.reserve(static_cast<std::size_t>(std::max(s.MoveLogSize, 0)));
  s.MoveLogCount = 0;
  s.MoveLogFull = false;
}

bool RecordMove(EngineState& s, std::int32_t newStart, std::int32_t file) {
  auto it = LowerBound(s.MoveLog, newStart);
  if (it != s.MoveLog.end() && it->Cluster == newStart) {
    if (it->FileIndex == file) return true;
    s.MoveLogFull = true;  // two files claim one start: the log can no longer be trusted
    return false;
  }
  if (s.MoveLogCount >= s.MoveLogSize) {
    s.MoveLogFull = true;
    return false;
  }
  s.MoveLog.insert(it, ClusterFilePair{newStart, file});
  s.MoveLogCount = static_cast<std::int32_t>(s.MoveLog.size());
  return true;
}

std::int32_t LoggedFileAt(const EngineState& s, std::int32_t c) {
  auto it = LowerBound(s.MoveLog, c);
  if (it != s.MoveLog.end() && it->Cluster == c) return it->FileIndex;
  return 0;
}

std::int32_t MoveLogSizeFor(bool isNtOrMe, bool isNt4Or2000, std::uint64_t memoryBytes) {
  if (!isNtOrMe || isNt4Or2000) return 1023;
  constexpr std::uint64_t kMb = 1024ull * 1024ull;
  if (memoryBytes < 64 * kMb) return 1023;
  if (memoryBytes <= 128 * kMb) return 2047;
  if (memoryBytes <= 256 * kMb) return 4095;
  return 8191;
}

}  // namespace zarnix::engine
