// The fields of a 32-byte short folder entry that the FAT readers use,
// decoded in one place: the analysis's folder walk and the FAT file
// services read the same entry the same way.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/Result.h"
#include "platform/ondisk/FatLayout.h"

namespace zarnix::ondisk::fat {

struct ShortEntry {
  std::array<std::uint8_t, 11> name{};  // DIR_Name, blank-padded 8.3, as stored
  std::uint8_t attributes = 0;          // DIR_Attr
  std::uint8_t caseFlags = 0;           // DIR_NTRes: base/extension shown in lower case
  std::uint32_t firstCluster = 0;
  std::uint32_t fileSize = 0;
};

// Decodes the short entry at byte `at` of its folder. DIR_FstClusHI counts
// only on FAT32: FAT12/16 volumes may keep other data in that word.
Result<ShortEntry> ReadShortEntry(std::span<const std::uint8_t> entry, FatWidth width, std::uint64_t at);

// Stores an entry's first cluster; DIR_FstClusHI is written as 0 on FAT12/16,
// where the cluster number has no high word.
void SetShortEntryFirstCluster(std::span<std::uint8_t> entry, FatWidth width, std::uint32_t cluster);

}  // namespace zarnix::ondisk::fat
