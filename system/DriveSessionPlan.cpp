#include "system/DriveSessionPlan.h"

#include "engine/DefragPass.h"
#include "fat/FatMover.h"

namespace zarnix::system {
namespace {

std::size_t U(std::int64_t v) { return static_cast<std::size_t>(v); }

bool InVolume(const engine::EngineState& s, std::int64_t c) {
  return c >= 2 && c <= s.LastCluster && U(c) < s.FatTable.size();
}

// Keeps the table's mark bits above the 28-bit value, as the mover does.
std::int32_t WithValue(std::int32_t entry, std::int32_t value) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(entry) & 0xF0000000u) |
                                   (static_cast<std::uint32_t>(value) & 0x0FFFFFFFu));
}

}  // namespace

bool FatPlanBackend::ReadRuns(std::int32_t file, engine::RunList& runs) {
  runs.Clear();
  if (file <= 0 || file > s_.FileTableCount) return false;
  std::int64_t c = s_.FileTable[U(file)].FirstCluster;
  // Bounded by the volume's size: a longer chain is a loop.
  for (std::int64_t steps = 0; steps <= s_.ClusterCount; ++steps) {
    if (!InVolume(s_, c)) return false;
    if (runs.Count() > 0 && static_cast<std::int64_t>(runs.Starts.back()) + runs.Lengths.back() == c) {
      ++runs.Lengths.back();
    } else {
      runs.Add(static_cast<std::int32_t>(c), 1);
    }
    const std::int32_t next = engine::FatValue(s_.FatTable[U(c)]);
    if (engine::IsEndFatValue(next)) return true;
    if (engine::IsReservedFatValue(next) || next == 0) return false;
    c = next;
  }
  return false;
}

bool FatPlanBackend::MoveData(std::int32_t file, std::int32_t target, std::int32_t clusters) {
  if (clusters <= 0 || !InVolume(s_, target) || !InVolume(s_, std::int64_t{target} + clusters - 1)) return false;
  for (std::int64_t c = target; c < std::int64_t{target} + clusters; ++c) {
    if (!engine::IsFreeFatValue(s_.FatTable[U(c)])) return false;
  }
  engine::RunList source;
  if (!ReadRuns(file, source)) return false;
  PlannedMove m;
  m.File = file;
  m.Path = engine::FilePathOf(s_, file);
  m.From = s_.FileTable[U(file)].FirstCluster;
  m.To = target;
  m.Clusters = clusters;
  for (std::size_t i = 0; i < source.Count(); ++i) {
    for (std::int64_t c = source.Starts[i]; c < std::int64_t{source.Starts[i]} + source.Lengths[i]; ++c) {
      s_.FatTable[U(c)] = WithValue(s_.FatTable[U(c)], 0);
    }
  }
  for (std::int64_t c = target; c < std::int64_t{target} + clusters; ++c) {
    const bool last = c == std::int64_t{target} + clusters - 1;
    s_.FatTable[U(c)] = WithValue(s_.FatTable[U(c)], last ? engine::kFatValueMask : static_cast<std::int32_t>(c + 1));
  }
  s_.FileTable[U(file)].FirstCluster = target;
  moves_.push_back(std::move(m));
  return true;
}

bool FatPlanBackend::ClusterIsFree(std::int32_t cluster) {
  return InVolume(s_, cluster) && engine::IsFreeFatValue(s_.FatTable[U(cluster)]);
}

void FatPlanBackend::RebuildFreeSegments() { fat::BuildFreeSegmentsFromFat(s_); }

void FatPlanPhases::DefragPass(engine::EngineState& s) {
  moves_.clear();
  FatPlanBackend backend(s, moves_);
  engine::DefragContext ctx(s, backend);
  engine::ResetPlacementState(ctx);
  engine::DefragPass(ctx);
}

}  // namespace zarnix::system
