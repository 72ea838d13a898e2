// The drive letters Windows gives the FAT and NTFS partitions of a disk
// when it is the machine's only disk: the active primary partition is C:,
// then come the other primary partitions, then the logical drives of the
// extended partition, each group in table order. A partition holding
// anything else (a Linux file system, swap, an empty slot) gets no letter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "platform/machine/DriveBacking.h"
#include "platform/machine/PartitionTable.h"
#include "platform/machine/VolumeAccess.h"
#include "platform/machine/VolumeProbe.h"

namespace zarnix::platform {

// A partition that holds a volume, as the ordering sees it.
struct VolumePartition {
  std::uint32_t number = 0;  // 1-4 primary, 5+ logical; 0 = the whole disk (no partition table)
  bool active = false;
  VolumeKind kind = VolumeKind::None;
  std::string label;
};

// The partitions in the order they get letters from C: on. No active
// primary: the first primary is C:. A GUID table has no logical drives and
// no active flag, so its partitions go in number order.
std::vector<VolumePartition> InWindowsLetterOrder(std::vector<VolumePartition> partitions);

struct DiskDrive {
  char letter = 0;
  DriveBacking backing;
  VolumeKind kind = VolumeKind::None;
  std::string label;
};

// Reads the disk's partition table (raw or a virtual machine's disk),
// probes each partition, and gives the drives from C: on (at most to Z:).
// A disk without a partition table that is itself a volume is C:. ENOENT
// when no partition holds a FAT or NTFS volume. The disk is only read.
Result<std::vector<DiskDrive>> DriveLettersOfDisk(VolumeAccess& access, const DriveBacking& disk);

}  // namespace zarnix::platform
