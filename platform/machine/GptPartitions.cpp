#include "platform/machine/GptPartitions.h"

#include <blkid/blkid.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace zarnix::platform {
namespace {

struct ProbeDeleter {
  void operator()(blkid_struct_probe* p) const { blkid_free_probe(p); }
};

}  // namespace

Result<PartitionTable> ReadGptPartitions(const std::filesystem::path& disk) {
  std::unique_ptr<blkid_struct_probe, ProbeDeleter> probe(blkid_new_probe_from_filename(disk.c_str()));
  if (!probe) return Error::FromErrno(errno != 0 ? errno : EIO, "Cannot read the partition table of " + disk.string());
  blkid_probe_enable_superblocks(probe.get(), 0);
  blkid_probe_enable_partitions(probe.get(), 1);
  blkid_partlist list = blkid_probe_get_partitions(probe.get());
  blkid_parttable table = list != nullptr ? blkid_partlist_get_table(list) : nullptr;
  const char* type = table != nullptr ? blkid_parttable_get_type(table) : nullptr;
  if (type == nullptr || std::strcmp(type, "gpt") != 0) {
    return Error::Invalid(disk.string() + " has a protective MBR entry but no readable GUID partition table");
  }
  // 512-byte units throughout, as libblkid reports them.
  const blkid_loff_t diskSectors = blkid_probe_get_size(probe.get()) / 512;
  PartitionTable out;
  out.hasMbr = true;
  const int count = blkid_partlist_numof_partitions(list);
  for (int i = 0; i < count && i < 128; ++i) {
    blkid_partition part = blkid_partlist_get_partition(list, i);
    if (part == nullptr) continue;
    const blkid_loff_t start = blkid_partition_get_start(part);
    const blkid_loff_t size = blkid_partition_get_size(part);
    const int number = blkid_partition_get_partno(part);
    if (number <= 0 || start <= 0 || size <= 0) {
      out.problems.push_back("GPT entry " + std::to_string(i + 1) + " has no sectors");
      continue;
    }
    PartitionEntry p;
    p.number = static_cast<std::uint32_t>(number);
    p.firstSector = static_cast<std::uint64_t>(start);
    p.sectorCount = static_cast<std::uint64_t>(size);
    p.insideDisk = start < diskSectors && size <= diskSectors - start;
    if (!p.insideDisk) out.problems.push_back("partition " + std::to_string(number) + " reaches past the end");
    out.partitions.push_back(p);
  }
  return out;
}

}  // namespace zarnix::platform
