#include "platform/ondisk/FatBootSector.h"

#include <string>

#include "platform/ondisk/FieldCursor.h"

namespace zarnix::ondisk::fat {

namespace {

bool IsPowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The largest cluster count FAT32 can address (0FFFFFF6h and up are marks).
constexpr std::uint64_t kMaxClusters = 0x0FFFFFF5;
// Clusters above 64 KB are not portable: older drivers overflow on them.
constexpr std::uint64_t kMaxClusterBytes = 65536;
// More copies of the FAT than this is no volume any formatter makes.
constexpr std::uint32_t kMaxFatCopies = 4;

Error Refuse(const std::string& reason) { return Error::Invalid(reason); }

// The BIOS parameter block's fields as stored, before any of them is trusted.
struct StoredFields {
  std::uint16_t signature = 0;
  std::uint32_t bytesPerSector = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t reservedSectors = 0;
  std::uint32_t fatCount = 0;
  std::uint32_t rootEntryCount = 0;
  std::uint32_t totalSectors16 = 0;
  std::uint32_t totalSectors32 = 0;
  std::uint32_t fatSize16 = 0;
  std::uint32_t fatSize32 = 0;       // FAT32 extended block
  std::uint16_t extFlags = 0;        // FAT32
  std::uint32_t rootCluster = 0;     // FAT32
  std::uint32_t fsInfoSector = 0;    // FAT32
};

Result<StoredFields> ReadStoredFields(std::span<const std::uint8_t> sector) {
  FieldCursor c(sector, "boot sector");
  StoredFields f;
  f.signature = c.Get<boot::Signature>();
  f.bytesPerSector = c.Get<boot::BytesPerSector>();
  f.sectorsPerCluster = c.Get<boot::SectorsPerCluster>();
  f.reservedSectors = c.Get<boot::ReservedSectors>();
  f.fatCount = c.Get<boot::FatCount>();
  f.rootEntryCount = c.Get<boot::RootEntryCount>();
  f.totalSectors16 = c.Get<boot::TotalSectors16>();
  f.totalSectors32 = c.Get<boot::TotalSectors32>();
  f.fatSize16 = c.Get<boot::FatSize16>();
  f.fatSize32 = c.Get<boot::fat32::FatSize32>();
  f.extFlags = c.Get<boot::fat32::ExtFlags>();
  f.rootCluster = c.Get<boot::fat32::RootCluster>();
  f.fsInfoSector = c.Get<boot::fat32::FsInfoSector>();
  TRY(c.Status());
  return f;
}

// BPB_BytsPerSec, BPB_SecPerClus: sizes every later figure is counted in.
Result<void> CheckSizes(const StoredFields& b, FatGeometry& g) {
  g.bytesPerSector = b.bytesPerSector;
  if (g.bytesPerSector < 512 || g.bytesPerSector > 4096 || !IsPowerOfTwo(g.bytesPerSector)) {
    return Refuse("sector size " + std::to_string(g.bytesPerSector));
  }
  g.sectorsPerCluster = b.sectorsPerCluster;
  if (!IsPowerOfTwo(g.sectorsPerCluster)) return Refuse("sectors per cluster " + std::to_string(g.sectorsPerCluster));
  if (std::uint64_t{g.bytesPerSector} * g.sectorsPerCluster > kMaxClusterBytes) {
    return Refuse("cluster size " + std::to_string(std::uint64_t{g.bytesPerSector} * g.sectorsPerCluster));
  }
  g.bytesPerCluster = g.bytesPerSector * g.sectorsPerCluster;
  return Ok();
}

// The regions in front of the data area: reserved sectors, the FATs and
// (FAT12/16) the fixed root folder.
Result<void> CheckRegions(const StoredFields& b, std::uint64_t volumeBytes, FatGeometry& g) {
  g.reservedSectors = b.reservedSectors;
  if (g.reservedSectors == 0) return Refuse("no reserved sectors");
  g.fatCount = b.fatCount;
  if (g.fatCount == 0 || g.fatCount > kMaxFatCopies) return Refuse("FAT count " + std::to_string(g.fatCount));
  g.rootEntryCount = b.rootEntryCount;
  g.totalSectors = b.totalSectors16;
  if (g.totalSectors == 0) g.totalSectors = b.totalSectors32;
  if (g.totalSectors == 0) return Refuse("no sectors");
  if (g.totalSectors * g.bytesPerSector > volumeBytes) {
    return Refuse("volume larger than its device (" + std::to_string(g.totalSectors) + " sectors)");
  }
  const std::uint32_t fat16Size = b.fatSize16;
  g.fatSizeSectors = fat16Size != 0 ? fat16Size : b.fatSize32;
  if (g.fatSizeSectors == 0) return Refuse("no FAT sectors");
  // BPB_FATSz16 = 0 is the FAT32 layout, which has no fixed root folder.
  const bool fat32Layout = fat16Size == 0;
  if (fat32Layout && g.rootEntryCount != 0) return Refuse("FAT32 with a fixed root folder");
  if (!fat32Layout && g.rootEntryCount == 0) return Refuse("no root folder entries");
  g.rootDirSector = g.reservedSectors + std::uint64_t{g.fatCount} * g.fatSizeSectors;
  const std::uint64_t rootDirSectors =
      (std::uint64_t{g.rootEntryCount} * dirent::kSize + g.bytesPerSector - 1) / g.bytesPerSector;
  g.firstDataSector = g.rootDirSector + rootDirSectors;
  if (g.firstDataSector >= g.totalSectors) return Refuse("no data area");
  return Ok();
}

// The width follows from the cluster count alone (the published rule); a
// BIOS parameter block laid out for the other kind is not trusted.
Result<void> CheckClusters(const StoredFields& b, FatGeometry& g) {
  const std::uint64_t clusters = (g.totalSectors - g.firstDataSector) / g.sectorsPerCluster;
  if (clusters < 1 || clusters > kMaxClusters) return Refuse("cluster count " + std::to_string(clusters));
  g.clusterCount = static_cast<std::uint32_t>(clusters);
  g.width = FatWidthForClusterCount(g.clusterCount);
  const bool fat32Layout = b.fatSize16 == 0;
  if ((g.width == FatWidth::Fat32) != fat32Layout) {
    return Refuse("FAT layout does not match " + std::to_string(clusters) + " clusters");
  }
  const std::uint64_t bitsNeeded = (clusters + 2) * static_cast<std::uint64_t>(g.width);
  if (g.FatBytes() * 8 < bitsNeeded) return Refuse("FAT too small for " + std::to_string(clusters) + " clusters");
  return Ok();
}

// BPB_RootClus, BPB_FSInfo and BPB_ExtFlags of the FAT32 extended block.
Result<void> CheckFat32Fields(const StoredFields& b, FatGeometry& g) {
  g.rootCluster = b.rootCluster;
  if (!g.ValidCluster(g.rootCluster)) return Refuse("root cluster " + std::to_string(g.rootCluster));
  // A missing or misplaced FSInfo sector only loses the free-space hint.
  const std::uint32_t fsInfo = b.fsInfoSector;
  g.fsInfoSector = (fsInfo != 0 && fsInfo != 0xFFFF && fsInfo < g.reservedSectors) ? fsInfo : 0;
  const std::uint16_t ext = b.extFlags;
  if (ext & 0x80) {  // mirroring off: bits 0-3 name the one FAT in use
    g.activeFat = ext & 0x0F;
    if (static_cast<std::uint32_t>(g.activeFat) >= g.fatCount) return Refuse("active FAT " + std::to_string(g.activeFat));
  }
  return Ok();
}

}  // namespace

Result<FatGeometry> ParseFatBootSector(std::span<const std::uint8_t> sector, std::uint64_t volumeBytes) {
  const StoredFields stored = TRY(ReadStoredFields(sector));
  if (stored.signature != boot::kSignature) return Refuse("no boot sector signature");
  FatGeometry g;
  TRY(CheckSizes(stored, g));
  TRY(CheckRegions(stored, volumeBytes, g));
  TRY(CheckClusters(stored, g));
  if (g.width == FatWidth::Fat32) TRY(CheckFat32Fields(stored, g));
  return g;
}

}  // namespace zarnix::ondisk::fat
