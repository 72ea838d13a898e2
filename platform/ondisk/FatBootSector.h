// The geometry of a FAT volume as its boot sector gives it, and the one set
// of rules a boot sector must pass before any arithmetic is done with it.
// The FAT file services, the FAT control operations and the analysis all
// read a boot sector through ParseFatBootSector, so a volume one of them
// accepts is never refused by another for a different reason (the analysis
// adds only its own extra rules on top).
#pragma once

#include <cstdint>
#include <span>

#include "platform/Result.h"
#include "platform/ondisk/FatLayout.h"

namespace zarnix::ondisk::fat {

struct FatGeometry {
  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t bytesPerCluster = 0;
  std::uint32_t reservedSectors = 0;
  std::uint32_t fatCount = 0;
  std::uint32_t fatSizeSectors = 0;
  std::uint32_t rootEntryCount = 0;  // FAT12/16 fixed root folder
  std::uint64_t totalSectors = 0;
  std::uint64_t rootDirSector = 0;  // FAT12/16
  std::uint64_t firstDataSector = 0;
  std::uint32_t clusterCount = 0;  // data clusters: numbers 2 .. clusterCount + 1
  FatWidth width = FatWidth::Fat12;
  std::uint32_t rootCluster = 0;   // FAT32
  std::uint32_t fsInfoSector = 0;  // FAT32; 0 when there is none
  int activeFat = -1;              // FAT32 with mirroring off: the one FAT in use; -1 = all copies

  std::uint32_t LastCluster() const { return clusterCount + 1; }
  bool ValidCluster(std::uint32_t c) const { return c >= 2 && c <= LastCluster(); }
  std::uint64_t ClusterOffset(std::uint32_t c) const {
    return (firstDataSector + std::uint64_t{c - 2} * sectorsPerCluster) * bytesPerSector;
  }
  std::uint64_t FatOffset(std::uint32_t copy) const {
    return (std::uint64_t{reservedSectors} + std::uint64_t{copy} * fatSizeSectors) * bytesPerSector;
  }
  std::uint64_t FatBytes() const { return std::uint64_t{fatSizeSectors} * bytesPerSector; }
  std::uint64_t TotalBytes() const { return totalSectors * bytesPerSector; }
};

// Checks a boot sector (at least its first 512 bytes) against the size of
// the volume it starts. EINVAL with a short reason ("FAT count 7", "no boot
// sector signature") for anything that is not a FAT volume this code can
// work on safely.
Result<FatGeometry> ParseFatBootSector(std::span<const std::uint8_t> sector, std::uint64_t volumeBytes);

}  // namespace zarnix::ondisk::fat
