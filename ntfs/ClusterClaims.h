// The clusters every MFT record claims, checked against each other and
// against the volume bitmap before anything moves. A cluster two records
// claim, or one a record claims but the bitmap calls free, would let a
// move free or overwrite a live file's data.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/EngineState.h"

namespace zarnix::ntfs {

struct ClaimedRun {
  std::int64_t Start = 0;
  std::int64_t Length = 0;
  std::int64_t Record = 0;
};

enum class ClaimFault {
  kNone,
  kCrossLinked,  // a cluster claimed by two records
  kMarkedFree,   // a claimed cluster the volume bitmap calls free
};

struct ClaimCheck {
  ClaimFault Fault = ClaimFault::kNone;
  std::int64_t Cluster = -1;      // the first faulty cluster found
  std::int64_t Record = -1;       // a record claiming it
  std::int64_t OtherRecord = -1;  // the second claimant of a cross-link
};

class ClusterClaims {
 public:
  void Add(std::int64_t record, const engine::RunList& runs);
  void Add(std::int64_t record, std::int64_t start, std::int64_t length);
  // Cross-links first, since a cross-linked volume's bitmap says nothing
  // reliable about either file. inUse answers for one cluster.
  ClaimCheck Check(const std::function<bool(std::int64_t)>& inUse);

 private:
  std::vector<ClaimedRun> runs_;
};

}  // namespace zarnix::ntfs
