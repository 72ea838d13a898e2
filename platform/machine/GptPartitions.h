// The partitions of a GUID partition table, found by libblkid. The
// master boot record of such a disk holds one protective entry (type 0xEE)
// covering the disk; the real entries are in the GPT behind it, which
// libblkid reads and checks (header and entry-array checksums, the backup
// header).
#pragma once

#include <filesystem>

#include "platform/Result.h"
#include "platform/machine/PartitionTable.h"

namespace zarnix::platform {

// The MBR type of the protective entry of a GPT disk.
inline constexpr std::uint8_t kGptProtectiveType = 0xEE;

// Reads the GPT of the disk image or device; numbered as Linux numbers
// them (the entry's index, from 1). An error when libblkid finds no GPT.
Result<PartitionTable> ReadGptPartitions(const std::filesystem::path& disk);

}  // namespace zarnix::platform
