// The NTFS boot sector fields the NT volume access reads (MFT location,
// record size, geometry). The full boot-sector layout belongs to the
// platform's NtfsBootLayout.h; until that lands these few fields are
// declared here, once.
#pragma once

#include "platform/ondisk/LittleEndian.h"

namespace zarnix::ondisk::ntfs::bootfields {

inline constexpr std::size_t kSize = 512;
using OemName = Bytes<3, 8>;  // "NTFS    "
using BytesPerSector = Field<11, std::uint16_t>;
using SectorsPerCluster = Field<13, std::uint8_t>;
using TotalSectors = Field<40, std::uint64_t>;
using MftCluster = Field<48, std::uint64_t>;
using MftMirrorCluster = Field<56, std::uint64_t>;
// Positive: clusters per record; negative n: records of 2^-n bytes.
using ClustersPerMftRecord = Field<64, std::int8_t>;
using ClustersPerIndexBlock = Field<68, std::int8_t>;
using SerialNumber = Field<72, std::uint64_t>;
using Signature = Field<510, std::uint16_t>;
static_assert(FitsIn<Signature, kSize>());

// Bytes per file record from the signed record-size byte; 0 when invalid.
constexpr std::uint32_t RecordBytesFromBoot(std::int8_t code, std::uint32_t bytesPerCluster) {
  if (code < 0) {
    const int shift = -code;
    return shift >= 9 && shift <= 16 ? (1u << shift) : 0u;
  }
  if (code == 0) return 0;
  const std::uint64_t bytes = static_cast<std::uint64_t>(code) * bytesPerCluster;
  return bytes <= 65536 ? static_cast<std::uint32_t>(bytes) : 0u;
}

}  // namespace zarnix::ondisk::ntfs::bootfields
