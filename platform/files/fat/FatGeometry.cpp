#include "platform/files/fat/FatGeometry.h"

#include <cerrno>
#include <vector>

namespace zarnix::platform::files::fat {
namespace boot = ondisk::fat::boot;

namespace {
bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }
}  // namespace

FileStatus ReadFatGeometry(BlockDevice& device, FatGeometry& out, std::string& reason) {
  out = FatGeometry{};
  if (device.SizeBytes() < boot::kSize) {
    reason = "volume too small";
    return EINVAL;
  }
  std::vector<std::uint8_t> sector(boot::kSize);
  if (FileStatus st = device.ReadAt(0, sector)) {
    reason = "boot sector unreadable";
    return st;
  }
  std::span<const std::uint8_t> b(sector);
  if (boot::Signature::Get(b) != boot::kSignature) {
    reason = "no boot sector signature";
    return EINVAL;
  }
  std::uint32_t bps = boot::BytesPerSector::Get(b);
  std::uint32_t spc = boot::SectorsPerCluster::Get(b);
  if (bps < 512 || bps > 4096 || !PowerOfTwo(bps) || !PowerOfTwo(spc) || spc > 128 ||
      std::uint64_t{bps} * spc > 65536) {
    reason = "bad sector or cluster size";
    return EINVAL;
  }
  std::uint32_t reserved = boot::ReservedSectors::Get(b);
  std::uint32_t fats = boot::FatCount::Get(b);
  std::uint32_t rootEntries = boot::RootEntryCount::Get(b);
  std::uint32_t fat16Size = boot::FatSize16::Get(b);
  std::uint32_t fatSize = fat16Size != 0 ? fat16Size : boot::fat32::FatSize32::Get(b);
  std::uint64_t total = boot::TotalSectors16::Get(b);
  if (total == 0) total = boot::TotalSectors32::Get(b);
  if (reserved == 0 || fats == 0 || fats > 4 || fatSize == 0 || total == 0) {
    reason = "bad boot sector fields";
    return EINVAL;
  }
  if (total * bps > device.SizeBytes()) {
    reason = "volume larger than its image";
    return EINVAL;
  }
  std::uint64_t rootDirSectors = (std::uint64_t{rootEntries} * 32 + bps - 1) / bps;
  std::uint64_t firstData = reserved + std::uint64_t{fats} * fatSize + rootDirSectors;
  if (firstData >= total) {
    reason = "no data area";
    return EINVAL;
  }
  std::uint64_t clusters = (total - firstData) / spc;
  if (clusters < 1 || clusters > 0x0FFFFFF5) {
    reason = "bad cluster count";
    return EINVAL;
  }
  out.bytesPerSector = bps;
  out.sectorsPerCluster = spc;
  out.bytesPerCluster = bps * spc;
  out.reservedSectors = reserved;
  out.fatCount = fats;
  out.fatSizeSectors = fatSize;
  out.rootEntryCount = rootEntries;
  out.totalSectors = total;
  out.rootDirSector = reserved + std::uint64_t{fats} * fatSize;
  out.firstDataSector = firstData;
  out.clusterCount = static_cast<std::uint32_t>(clusters);
  out.width = ondisk::fat::FatWidthForClusterCount(out.clusterCount);

  std::uint64_t entries = std::uint64_t{out.clusterCount} + 2;
  std::uint64_t fatBytesNeeded = out.width == FatWidth::Fat12 ? (entries * 3 + 1) / 2
                                 : out.width == FatWidth::Fat16 ? entries * 2
                                                                : entries * 4;
  if (fatBytesNeeded > out.FatBytes()) {
    reason = "FAT too small for the volume";
    return EINVAL;
  }
  if (out.width == FatWidth::Fat32) {
    if (rootEntries != 0 || fat16Size != 0) {
      reason = "FAT32 with a fixed root folder";
      return EINVAL;
    }
    out.rootCluster = boot::fat32::RootCluster::Get(b);
    if (!out.ValidCluster(out.rootCluster)) {
      reason = "bad root cluster";
      return EINVAL;
    }
    std::uint32_t fsInfo = boot::fat32::FsInfoSector::Get(b);
    out.fsInfoSector = (fsInfo != 0 && fsInfo != 0xFFFF && fsInfo < reserved) ? fsInfo : 0;
    std::uint16_t ext = boot::fat32::ExtFlags::Get(b);
    if (ext & 0x80) {
      out.activeFat = ext & 0x0F;
      if (static_cast<std::uint32_t>(out.activeFat) >= fats) {
        reason = "bad active FAT";
        return EINVAL;
      }
    }
  } else if (rootEntries == 0) {
    reason = "FAT12/16 without a root folder";
    return EINVAL;
  }
  return 0;
}

}  // namespace zarnix::platform::files::fat
