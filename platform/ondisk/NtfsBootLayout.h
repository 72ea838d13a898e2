// The NTFS boot sector (the first sector of an NTFS volume, copied at its
// last sector). Shared by the volume probe of the machine layer and the
// NTFS code, so it is declared exactly once.
#pragma once

#include "platform/ondisk/LittleEndian.h"

namespace zarnix::ondisk::ntfs {

namespace boot {
inline constexpr std::size_t kSize = 512;  // the part that is laid out
using Jump = Bytes<0, 3>;
using OemId = Bytes<3, 8>;  // "NTFS    "
using BytesPerSector = Field<11, std::uint16_t>;
using SectorsPerCluster = Field<13, std::uint8_t>;
using Media = Field<21, std::uint8_t>;
using SectorsPerTrack = Field<24, std::uint16_t>;
using HeadCount = Field<26, std::uint16_t>;
using HiddenSectors = Field<28, std::uint32_t>;
using TotalSectors = Field<40, std::uint64_t>;
using MftLcn = Field<48, std::uint64_t>;
using MftMirrorLcn = Field<56, std::uint64_t>;
// Signed: a positive value counts clusters, a negative value n means
// 2^-n bytes (used when a record is smaller than a cluster).
using ClustersPerFileRecord = Field<64, std::int8_t>;
using ClustersPerIndexRecord = Field<68, std::int8_t>;
using SerialNumber = Field<72, std::uint64_t>;
using Checksum = Field<80, std::uint32_t>;
using Signature = Field<510, std::uint16_t>;
inline constexpr std::uint16_t kSignature = 0xAA55;
inline constexpr char kOemId[] = "NTFS    ";
static_assert(FitsIn<Signature, kSize>());
static_assert(OemId::size == sizeof(kOemId) - 1);
}  // namespace boot

// Size in bytes of a file or index record from its signed boot-sector
// count; 0 when the encoding is out of range. Callers validate the cluster
// size first.
constexpr std::uint64_t RecordSizeBytes(std::int8_t clustersPerRecord, std::uint64_t bytesPerCluster) {
  if (clustersPerRecord > 0) return static_cast<std::uint64_t>(clustersPerRecord) * bytesPerCluster;
  int shift = -static_cast<int>(clustersPerRecord);
  if (shift < 9 || shift > 31) return 0;  // 512 bytes .. 2 GiB
  return std::uint64_t{1} << shift;
}
static_assert(RecordSizeBytes(-10, 4096) == 1024);
static_assert(RecordSizeBytes(2, 512) == 1024);
static_assert(RecordSizeBytes(0, 4096) == 0);

}  // namespace zarnix::ondisk::ntfs
