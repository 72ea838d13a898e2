#include "ntfs/WriteFault.h"

#include <algorithm>

#include "engine/VolumePass.h"
#include "infra/ErrorState.h"
#include "ntfs/NtVolumeAccess.h"

namespace zarnix::ntfs {

namespace ntctl = platform::ntctl;

namespace {

// "a-b, c-d" in engine cluster numbers, overlapping and touching ranges joined.
std::string RangesText(std::vector<ntctl::ClusterRange> ranges, std::int32_t offset) {
  std::sort(ranges.begin(), ranges.end(),
            [](const ntctl::ClusterRange& a, const ntctl::ClusterRange& b) { return a.Lcn < b.Lcn; });
  std::vector<ntctl::ClusterRange> joined;
  for (const ntctl::ClusterRange& r : ranges) {
    if (r.Count <= 0) continue;
    if (!joined.empty() && r.Lcn <= joined.back().Lcn + joined.back().Count) {
      joined.back().Count = std::max(joined.back().Count, r.Lcn + r.Count - joined.back().Lcn);
      continue;
    }
    joined.push_back(r);
  }
  std::string text;
  for (const ntctl::ClusterRange& r : joined) {
    if (!text.empty()) text += ", ";
    text += std::to_string(r.Lcn + offset) + "-" + std::to_string(r.Lcn + offset + r.Count - 1);
  }
  return text;
}

std::int32_t FileOfRecord(const engine::EngineState& s, std::uint64_t record) {
  for (std::int32_t i = 1; i <= s.FileTableCount && static_cast<std::size_t>(i) < s.FileRecordNumbers.size(); ++i) {
    if (s.FileRecordNumbers[static_cast<std::size_t>(i)] == static_cast<std::int64_t>(record)) return i;
  }
  return 0;
}

}  // namespace

bool StopOnWriteFault(engine::EngineState& s, NtfsState& n) {
  if (n.Volume == nullptr) return false;
  const ntctl::NtStatus code = n.Volume->WriteFault();
  if (code == ntctl::kOk) return false;
  if (n.WriteFaultRaised) return true;
  n.WriteFaultRaised = true;
  SetWriteFault(s.Errors, static_cast<std::int32_t>(code), true);
  const std::string left = RangesText(n.Volume->ClustersLeftInUse(), ClusterOffset(s));
  if (!left.empty()) engine::UiOf(s).AddLogLine("Clusters that may stay marked in use: " + left);
  ErrTrap(s.Errors, "WF", 0);
  return true;
}

void FollowUndoneMoves(engine::EngineState& s, NtfsState& n, std::int64_t& movedClusters) {
  if (n.Volume == nullptr) return;
  for (const ntctl::UndoneMove& m : n.Volume->TakeUndoneMoves()) {
    const std::int32_t i = FileOfRecord(s, m.Record);
    if (i == 0) continue;
    s.MovedCount = std::max(s.MovedCount - 1, 0);
    movedClusters = std::max<std::int64_t>(movedClusters - m.Clusters, 0);
    engine::RunList runs;
    const std::int64_t total = OpenAndGetFileRuns(s, n, i, engine::FilePathOf(s, i), runs);
    if (total > 0) UpdateEntryFromRuns(s, i, total, runs);
  }
}

}  // namespace zarnix::ntfs
