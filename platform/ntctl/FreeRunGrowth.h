// Growing a stream over the volume's free runs, for when libntfs-3g's own
// allocator gives up while the volume still has room.
//
// The library's allocator, asked for clusters without a starting hint,
// takes only the largest free run of each bitmap block it reads (32768
// clusters) in each zone, and then marks the zone full for the rest of the
// mount. On a volume whose free space is spread over many small runs it
// therefore reports "no space" for a few megabytes while a hundred are
// free. Windows allocates from any free cluster, so a file grown on such a
// volume simply ends up in many pieces; this does the same.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Result.h"
#include "platform/ntctl/LibNtfs.h"
#include "platform/ntctl/MftZone.h"

namespace zarnix::platform::ntctl {

struct FreeRun {
  std::int64_t Lcn = 0;
  std::int64_t Length = 0;
  bool operator==(const FreeRun&) const = default;
};

// Where `need` clusters are taken from `free` (runs in cluster order, not
// overlapping), in the order the stream receives them:
//  - first the free clusters right behind the stream (`after`, its first
//    cluster past its last run; < 0 when there is none), so a stream that
//    can grow in place stays whole;
//  - then the space outside the MFT zone before the zone itself, which is
//    kept for the MFT as long as anything else is free;
//  - within each, the smallest run that holds all the rest, else the
//    largest run, so the stream gets as few pieces as the space allows.
// Returns fewer clusters than `need` only when `free` holds fewer.
std::vector<FreeRun> ChooseFreeRuns(const std::vector<FreeRun>& free, std::int64_t need, std::int64_t after,
                                    MftZoneRange zone);

// The volume's free runs, read from $Bitmap, in cluster order.
Result<std::vector<FreeRun>> ReadFreeRuns(ntfs_volume* vol);

// Gives the non-compressed stream `na` allocated clusters for at least
// `bytes` bytes (its data size is left as it is), taken with
// ChooseFreeRuns and recorded through the library, which moves a run list
// that outgrows the file's record into extension records. Fails with
// ENOSPC when the volume has too few free clusters; on any failure the
// stream and $Bitmap are as they were.
Result<void> GrowOverFreeRuns(ntfs_attr* na, std::int64_t bytes);

}  // namespace zarnix::platform::ntctl
