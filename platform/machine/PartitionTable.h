// The partitions of a disk image or disk device, read from its master boot
// record and the chain of extended boot records behind an extended
// partition. Primary partitions are numbered 1-4 by their slot, logical
// ones 5, 6, ... in chain order, as Linux numbers them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/BlockDevice.h"

namespace zarnix::platform {

struct PartitionEntry {
  std::uint32_t number = 0;
  std::uint8_t type = 0;
  bool bootable = false;
  std::uint64_t firstSector = 0;  // absolute, in 512-byte sectors
  std::uint64_t sectorCount = 0;
  bool insideDisk = true;  // false when the entry reaches past the end of the disk

  std::uint64_t OffsetBytes() const { return firstSector * 512; }
  std::uint64_t LengthBytes() const { return sectorCount * 512; }
};

struct PartitionTable {
  // True when sector 0 is a partition table (not the boot sector of an
  // unpartitioned volume and not blank).
  bool hasMbr = false;
  std::vector<PartitionEntry> partitions;  // data partitions only (no extended containers)
  std::vector<std::string> problems;       // entries skipped or out of range, chain loops

  const PartitionEntry* Find(std::uint32_t number) const;
};

// Reads the table; I/O errors and nonsense entries end up in problems,
// never in a crash or an endless walk.
PartitionTable ReadPartitionTable(BlockDevice& disk);

// Upper bound on logical partitions followed along an extended chain.
inline constexpr std::uint32_t kMaxLogicalPartitions = 128;

}  // namespace zarnix::platform
