// How much a group of moves that share their barriers may claim. A move
// claims its target, copies into it and waits; the group's one barrier then
// makes every copy durable before any owner switches. A crash (or kill)
// before the switches are durable leaves each waiting target claimed and
// owned by nobody: lost clusters, which a checker frees. So the bound is
// what one crash can lose, and every mover keeps it the same way: the move
// that would take a group past it starts the next group (a single move
// larger than the bound is a group of its own).
//
// 16 MiB: one barrier per 16 MiB of copies costs the host one flush of data
// it must write anyway, and the bench's moves (about 11 clusters each on
// the FAT32 image, some 50 KiB) still share a barrier by the hundreds.
#pragma once

#include <cstdint>

namespace zarnix::platform {

inline constexpr std::int64_t kMoveGroupBytes = std::int64_t{16} << 20;

}  // namespace zarnix::platform
