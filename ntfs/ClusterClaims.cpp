#include "ntfs/ClusterClaims.h"

#include <algorithm>

namespace zarnix::ntfs {

void ClusterClaims::Add(std::int64_t record, const engine::RunList& runs) {
  for (std::size_t i = 0; i < runs.Count(); ++i) Add(record, runs.Starts[i], runs.Lengths[i]);
}

void ClusterClaims::Add(std::int64_t record, std::int64_t start, std::int64_t length) {
  if (length > 0) runs_.push_back({start, length, record});
}

ClaimCheck ClusterClaims::Check(const std::function<bool(std::int64_t)>& inUse) {
  ClaimCheck result;
  std::sort(runs_.begin(), runs_.end(), [](const ClaimedRun& a, const ClaimedRun& b) {
    return a.Start != b.Start ? a.Start < b.Start : a.Record < b.Record;
  });
  // Sweep in start order keeping the furthest end reached by any record
  // and the furthest reached by a record other than that one: a run that
  // starts before the furthest end of some other record overlaps it. A
  // record overlapping itself is left alone; it frees nothing of another.
  std::int64_t end1 = -1, rec1 = -1;  // furthest end, and its record
  std::int64_t end2 = -1, rec2 = -1;  // furthest end of any other record
  for (const ClaimedRun& r : runs_) {
    const std::int64_t otherEnd = r.Record != rec1 ? end1 : end2;
    if (r.Start < otherEnd) {
      result.Fault = ClaimFault::kCrossLinked;
      result.Cluster = r.Start;
      result.Record = r.Record;
      result.OtherRecord = r.Record != rec1 ? rec1 : rec2;
      return result;
    }
    const std::int64_t end = r.Start + r.Length;
    if (r.Record == rec1) {
      end1 = std::max(end1, end);
    } else if (end > end1) {
      end2 = end1;
      rec2 = rec1;
      end1 = end;
      rec1 = r.Record;
    } else if (end > end2) {
      end2 = end;
      rec2 = r.Record;
    }
  }
  for (const ClaimedRun& r : runs_) {
    for (std::int64_t c = r.Start; c < r.Start + r.Length; ++c) {
      if (inUse(c)) continue;
      result.Fault = ClaimFault::kMarkedFree;
      result.Cluster = c;
      result.Record = r.Record;
      return result;
    }
  }
  return result;
}

}  // namespace zarnix::ntfs
