// What the host's NTFS checker does not look at: whether $Bitmap agrees
// with the clusters the MFT records claim. Every in-use record's runs are
// compared with the bitmap, cluster by cluster:
//   owned twice       - two records claim the same cluster;
//   owned but free    - a record claims a cluster $Bitmap calls free, so
//                       the next allocation would hand it out again;
//   used but unowned  - $Bitmap marks a cluster no record claims (lost).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/BlockDevice.h"
#include "platform/Result.h"

namespace zarnix::platform::check {

struct NtfsCrossFindings {
  std::int64_t ownedTwice = 0;      // clusters
  std::int64_t ownedButFree = 0;
  std::int64_t usedButUnowned = 0;
  // One line per range found (at most kMaxCrossLines of each kind), then
  // the totals.
  std::vector<std::string> lines;
  bool Any() const { return ownedTwice + ownedButFree + usedButUnowned > 0; }
};

inline constexpr int kMaxCrossLines = 20;

// Mounts the volume read-only and compares; an error when it cannot be
// mounted or its MFT bitmap or $Bitmap cannot be read.
Result<NtfsCrossFindings> CrossCheckNtfsBitmap(BlockDevice& volume);

}  // namespace zarnix::platform::check
