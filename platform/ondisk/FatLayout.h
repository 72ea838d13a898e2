// FAT12/16/32 on-disk structures, as the published FAT description gives
// them. Shared by the FAT reader and mover (fat/) and the FAT file service
// of the platform layer, so each structure is declared exactly once.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/ondisk/LittleEndian.h"

namespace zarnix::ondisk::fat {

// Boot sector and BIOS parameter block (common part).
namespace boot {
inline constexpr std::size_t kSize = 512;  // the part that is laid out; sectors may be larger
using Jump = Bytes<0, 3>;
using OemName = Bytes<3, 8>;
using BytesPerSector = Field<11, std::uint16_t>;
using SectorsPerCluster = Field<13, std::uint8_t>;
using ReservedSectors = Field<14, std::uint16_t>;
using FatCount = Field<16, std::uint8_t>;
using RootEntryCount = Field<17, std::uint16_t>;
using TotalSectors16 = Field<19, std::uint16_t>;
using Media = Field<21, std::uint8_t>;
using FatSize16 = Field<22, std::uint16_t>;
using SectorsPerTrack = Field<24, std::uint16_t>;
using HeadCount = Field<26, std::uint16_t>;
using HiddenSectors = Field<28, std::uint32_t>;
using TotalSectors32 = Field<32, std::uint32_t>;
using Signature = Field<510, std::uint16_t>;
inline constexpr std::uint16_t kSignature = 0xAA55;

// Extended BPB of FAT12/16 volumes.
namespace fat16 {
using DriveNumber = Field<36, std::uint8_t>;
using BootSignature = Field<38, std::uint8_t>;  // 0x29 when the next three are valid
using VolumeId = Field<39, std::uint32_t>;
using VolumeLabel = Bytes<43, 11>;
using FileSystemType = Bytes<54, 8>;
static_assert(FitsIn<FileSystemType, kSize>());
}  // namespace fat16

// Extended BPB of FAT32 volumes.
namespace fat32 {
using FatSize32 = Field<36, std::uint32_t>;
using ExtFlags = Field<40, std::uint16_t>;
using FsVersion = Field<42, std::uint16_t>;
using RootCluster = Field<44, std::uint32_t>;
using FsInfoSector = Field<48, std::uint16_t>;
using BackupBootSector = Field<50, std::uint16_t>;
using DriveNumber = Field<64, std::uint8_t>;
using BootSignature = Field<66, std::uint8_t>;
using VolumeId = Field<67, std::uint32_t>;
using VolumeLabel = Bytes<71, 11>;
using FileSystemType = Bytes<82, 8>;
static_assert(FitsIn<FileSystemType, kSize>());
}  // namespace fat32
static_assert(FitsIn<Signature, kSize>());
}  // namespace boot

// FAT32 FSInfo sector.
namespace fsinfo {
inline constexpr std::size_t kSize = 512;
using LeadSignature = Field<0, std::uint32_t>;
using StructSignature = Field<484, std::uint32_t>;
using FreeCount = Field<488, std::uint32_t>;
using NextFree = Field<492, std::uint32_t>;
using TrailSignature = Field<508, std::uint32_t>;
inline constexpr std::uint32_t kLeadSignature = 0x41615252;
inline constexpr std::uint32_t kStructSignature = 0x61417272;
inline constexpr std::uint32_t kTrailSignature = 0xAA550000;
inline constexpr std::uint32_t kUnknown = 0xFFFFFFFF;
static_assert(FitsIn<TrailSignature, kSize>());
}  // namespace fsinfo

// 32-byte short directory entry.
namespace dirent {
inline constexpr std::size_t kSize = 32;
using Name = Bytes<0, 11>;
using Attributes = Field<11, std::uint8_t>;
using NtReserved = Field<12, std::uint8_t>;  // bits 3/4: base/extension stored in lower case
using CreateTimeTenth = Field<13, std::uint8_t>;
using CreateTime = Field<14, std::uint16_t>;
using CreateDate = Field<16, std::uint16_t>;
using AccessDate = Field<18, std::uint16_t>;
using FirstClusterHigh = Field<20, std::uint16_t>;
using WriteTime = Field<22, std::uint16_t>;
using WriteDate = Field<24, std::uint16_t>;
using FirstClusterLow = Field<26, std::uint16_t>;
using FileSize = Field<28, std::uint32_t>;
static_assert(FitsIn<FileSize, kSize>());

inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrVolumeId = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;
inline constexpr std::uint8_t kAttrLongName = 0x0F;
inline constexpr std::uint8_t kAttrLongNameMask = 0x3F;

inline constexpr std::uint8_t kFreeMarker = 0xE5;  // first name byte of a deleted entry
inline constexpr std::uint8_t kEndMarker = 0x00;   // first name byte: no entries follow
inline constexpr std::uint8_t kKanjiE5 = 0x05;     // stands for a leading 0xE5 byte
}  // namespace dirent

// 32-byte long-name entry: 13 UTF-16 units in three pieces.
namespace lfn {
inline constexpr std::size_t kSize = 32;
using Order = Field<0, std::uint8_t>;  // 0x40 marks the last (first stored) entry
using Name1 = Bytes<1, 10>;
using Attributes = Field<11, std::uint8_t>;
using Type = Field<12, std::uint8_t>;
using Checksum = Field<13, std::uint8_t>;
using Name2 = Bytes<14, 12>;
using FirstClusterLow = Field<26, std::uint16_t>;
using Name3 = Bytes<28, 4>;
static_assert(FitsIn<Name3, kSize>());
inline constexpr std::uint8_t kLastEntryFlag = 0x40;
inline constexpr std::size_t kCharsPerEntry = 13;
inline constexpr std::size_t kMaxEntries = 20;  // 255 characters
// Offsets of the 13 UTF-16 units inside one entry, in name order.
inline constexpr std::array<std::size_t, 13> kCharOffsets = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
}  // namespace lfn

// Checksum of an 11-byte short name, stored in each of its long-name entries.
inline std::uint8_t ShortNameChecksum(std::span<const std::uint8_t> name11) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 11 && i < name11.size(); ++i) {
    sum = static_cast<std::uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + name11[i]);
  }
  return sum;
}

// FAT width by the published rule (the one dosfstools and the Linux kernel
// follow): fewer than 4085 data clusters is FAT12, fewer than 65525 FAT16.
enum class FatWidth { Fat12 = 12, Fat16 = 16, Fat32 = 32 };
constexpr FatWidth FatWidthForClusterCount(std::uint32_t clusterCount) {
  if (clusterCount < 4085) return FatWidth::Fat12;
  if (clusterCount < 65525) return FatWidth::Fat16;
  return FatWidth::Fat32;
}

// Allocation table entries. A FAT12 entry takes a byte and a half, so two
// neighbours share three bytes; a FAT32 entry's top four bits are reserved
// and keep what the disk holds.
constexpr std::uint64_t FatEntryOffset(FatWidth width, std::uint64_t cluster) {
  return width == FatWidth::Fat12 ? cluster + cluster / 2 : cluster * (static_cast<unsigned>(width) / 8);
}
// Bytes an entry touches from its offset (FAT12: the two bytes it shares).
constexpr std::uint64_t FatEntryBytes(FatWidth width) { return width == FatWidth::Fat32 ? 4 : 2; }

// The entry of cluster as its width gives it (FAT32: the low 28 bits); 0
// when the table is too short to hold it.
constexpr std::uint32_t LoadFatEntry(std::span<const std::uint8_t> table, FatWidth width, std::uint64_t cluster) {
  const std::uint64_t at = FatEntryOffset(width, cluster);
  if (at + FatEntryBytes(width) > table.size()) return 0;
  switch (width) {
    case FatWidth::Fat12: {
      const std::uint32_t pair = LoadLe<std::uint16_t>(table.data() + at);
      return (cluster & 1) ? (pair >> 4) : (pair & 0xFFFu);
    }
    case FatWidth::Fat16: return LoadLe<std::uint16_t>(table.data() + at);
    case FatWidth::Fat32: return LoadLe<std::uint32_t>(table.data() + at) & 0x0FFFFFFFu;
  }
  return 0;
}

// Stores value as cluster's entry; false (nothing changed) when the table
// is too short to hold it.
constexpr bool StoreFatEntry(std::span<std::uint8_t> table, FatWidth width, std::uint64_t cluster,
                             std::uint32_t value) {
  const std::uint64_t at = FatEntryOffset(width, cluster);
  if (at + FatEntryBytes(width) > table.size()) return false;
  std::uint8_t* p = table.data() + at;
  switch (width) {
    case FatWidth::Fat12: {
      const std::uint32_t pair = LoadLe<std::uint16_t>(p);
      const std::uint32_t v = value & 0xFFFu;
      StoreLe<std::uint16_t>(p, static_cast<std::uint16_t>((cluster & 1) ? ((pair & 0x000Fu) | (v << 4))
                                                                          : ((pair & 0xF000u) | v)));
      return true;
    }
    case FatWidth::Fat16: StoreLe<std::uint16_t>(p, static_cast<std::uint16_t>(value)); return true;
    case FatWidth::Fat32:
      StoreLe<std::uint32_t>(p, (LoadLe<std::uint32_t>(p) & 0xF0000000u) | (value & 0x0FFFFFFFu));
      return true;
  }
  return false;
}

// Two FAT12 entries share their middle byte: 0x123 and 0xABC are 23 C1 AB.
static_assert([] {
  std::array<std::uint8_t, 3> t{};
  StoreFatEntry(t, FatWidth::Fat12, 1, 0xABC);
  StoreFatEntry(t, FatWidth::Fat12, 0, 0x123);
  return t == std::array<std::uint8_t, 3>{0x23, 0xC1, 0xAB} && LoadFatEntry(t, FatWidth::Fat12, 1) == 0xABC &&
         !StoreFatEntry(t, FatWidth::Fat12, 2, 1);
}());
static_assert([] {
  std::array<std::uint8_t, 4> t{0, 0, 0, 0xF0};
  StoreFatEntry(t, FatWidth::Fat32, 0, 0xFFFFFFFF);
  return LoadFatEntry(t, FatWidth::Fat32, 0) == 0x0FFFFFFF && t[3] == 0xFF;
}());

}  // namespace zarnix::ondisk::fat
