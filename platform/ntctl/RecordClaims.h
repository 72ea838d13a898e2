// The clusters MFT records claim through the runs of their non-resident
// attributes, read with libntfs-3g: what a move checks before it frees a
// source, and what a clean-up checks before it frees a record's clusters.
#pragma once

#include <cstdint>

#include "platform/ntctl/ClusterOwners.h"

struct _ntfs_volume;

namespace zarnix::platform::ntctl {

// Replaces the record's claims with the runs its attributes have now (an
// attribute list's own clusters included). An extension record claims
// nothing itself: its attributes are claimed through its base record.
void ClaimRecordRuns(_ntfs_volume* vol, std::uint64_t record, ClusterOwners& owners);

// The claims of every record the MFT's bitmap shows in use. False when that
// bitmap cannot be read. Records are read kClaimReadBytes at a time: few
// enough for a mount's read cache to serve, which by then holds the MFT.
inline constexpr std::int64_t kClaimReadBytes = 16 * 1024;
bool ClaimEveryRecord(_ntfs_volume* vol, ClusterOwners& owners);

}  // namespace zarnix::platform::ntctl
