#include "platform/machine/PartitionHint.h"

#include "platform/machine/VolumeProbe.h"

namespace zarnix::platform {

std::string PartitionedDiskHint(VolumeAccess& access, const DriveBacking& backing) {
  if (backing.partition != 0) return {};
  const PartitionTable table = access.ReadPartitions(backing).value_or(PartitionTable{});
  if (!table.hasMbr) return {};
  std::string hint = backing.Describe() + " is a partitioned disk; name a partition:";
  VolumeOpenOptions look;
  look.lock = false;
  for (const PartitionEntry& p : table.partitions) {
    DriveBacking part = backing;
    part.partition = p.number;
    auto device = access.Open(part, look);
    const VolumeInfo info = device ? ProbeVolume(**device) : VolumeInfo{};
    hint += " " + part.Describe();
    hint += info.kind == VolumeKind::None ? std::string(" (no FAT or NTFS)")
                                          : std::string(" (") + FileSystemName(info.kind) + ")";
  }
  return hint;
}

}  // namespace zarnix::platform
