// Telling what file system a volume carries, from its boot sector, and
// reading its label, the way the volume-information call of Windows
// reports them. Geometry is checked before any arithmetic with it, so no
// image byte can make the probe divide by zero or read out of bounds.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/BlockDevice.h"

namespace zarnix::platform {

enum class VolumeKind { None, Fat12, Fat16, Fat32, Ntfs };

// "FAT12", "FAT16", "FAT32", "NTFS"; "" for None.
const char* FileSystemName(VolumeKind kind);

struct BootSectorInfo {
  VolumeKind kind = VolumeKind::None;
  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint64_t totalSectors = 0;
  std::uint64_t clusterCount = 0;  // data clusters (FAT) or all clusters (NTFS)
  std::uint64_t serialNumber = 0;
  std::string bootLabel;  // FAT: the boot sector's label, trimmed; "" for "NO NAME" or none
  std::string problem;    // why a sector that claims a file system was refused
  // FAT layout, in sectors from the volume start (valid when kind is FAT*).
  std::uint64_t fatStart = 0;
  std::uint64_t fatSectors = 0;  // one FAT
  std::uint64_t rootDirStart = 0;  // FAT12/16 fixed root folder
  std::uint32_t rootDirEntries = 0;
  std::uint64_t dataStart = 0;
  std::uint32_t rootCluster = 0;  // FAT32
};

// Looks at one boot sector (at least 512 bytes).
BootSectorInfo ProbeBootSector(std::span<const std::uint8_t> sector);

struct VolumeInfo {
  BootSectorInfo boot;
  VolumeKind kind = VolumeKind::None;
  // FAT: the root folder's volume-label entry, else the boot sector's
  // label, trailing blanks removed, in the volume's OEM code page as
  // stored. NTFS: the $Volume record's name, as UTF-8.
  std::string label;
  std::string problem;  // I/O failure or refused geometry, for messages
};

VolumeInfo ProbeVolume(BlockDevice& volume);

}  // namespace zarnix::platform
