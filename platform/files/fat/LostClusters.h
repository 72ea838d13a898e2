// Lost clusters of a FAT volume: marked in use in the FAT but reached from
// no file or folder. A crash between claiming a move's target and freeing
// its source leaves exactly such clusters (never a changed file); the
// check-disk offer frees them in one step so that the next defragment,
// which refuses a volume with lost fragments, can run.
#pragma once

#include <cstdint>

#include "platform/BlockDevice.h"
#include "platform/Result.h"

namespace zarnix::platform::files::fat {

struct LostClusterCount {
  std::uint32_t clusters = 0;  // lost clusters found (and freed when fixing)
  std::uint32_t chains = 0;    // of them, heads of lost chains
};

// Counts the lost clusters, and with fix frees them in every FAT copy (and
// the FAT32 free count), made durable before returning. Nothing is freed
// when the volume shows any other damage: a broken or looping chain or a
// cluster reached twice (a cross-link) is an error, for a full checker.
Result<LostClusterCount> RepairLostClusters(BlockDevice& device, bool fix);

}  // namespace zarnix::platform::files::fat
