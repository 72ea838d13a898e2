// What to tell someone who named a whole partitioned disk where a volume
// was wanted: the partitions they can name instead, with what each holds.
#pragma once

#include <string>

#include "platform/machine/DriveBacking.h"
#include "platform/machine/VolumeAccess.h"

namespace zarnix::platform {

// "disk.img is a partitioned disk; name a partition: disk.img:1 (FAT32)
// disk.img:2 (no FAT or NTFS)"; "" when the backing names a partition
// already or the disk has no partition table.
std::string PartitionedDiskHint(VolumeAccess& access, const DriveBacking& backing);

}  // namespace zarnix::platform
