#include "fat/FatIdentify.h"

#include <vector>

namespace zarnix::fat {
namespace boot = ondisk::fat::boot;
using ondisk::fat::FatWidth;

namespace {

bool IsPowerOfTwo(std::int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// The largest cluster count FAT32 can address (0FFFFFF6h and up are marks).
constexpr std::int64_t kMaxClusters = 0x0FFFFFF5;

}  // namespace

std::optional<BootGeometry> ParseBootSector(std::span<const std::uint8_t> sector, std::uint64_t volumeBytes,
                                            std::string& why) {
  if (sector.size() < boot::kSize) {
    why = "boot sector too short";
    return std::nullopt;
  }
  BootGeometry g;
  g.BytesPerSector = boot::BytesPerSector::Get(sector);
  if (g.BytesPerSector != 512 && g.BytesPerSector != 1024 && g.BytesPerSector != 2048 &&
      g.BytesPerSector != 4096) {
    why = "sector size " + std::to_string(g.BytesPerSector);
    return std::nullopt;
  }
  g.SectorsPerCluster = boot::SectorsPerCluster::Get(sector);
  if (!IsPowerOfTwo(g.SectorsPerCluster)) {
    why = "sectors per cluster " + std::to_string(g.SectorsPerCluster);
    return std::nullopt;
  }
  g.ReservedSectors = boot::ReservedSectors::Get(sector);
  if (g.ReservedSectors < 1) {
    why = "no reserved sectors";
    return std::nullopt;
  }
  g.FatCount = boot::FatCount::Get(sector);
  if (g.FatCount != 2) {
    why = "FAT count " + std::to_string(g.FatCount);
    return std::nullopt;
  }
  g.RootEntryCount = boot::RootEntryCount::Get(sector);
  const std::int64_t total16 = boot::TotalSectors16::Get(sector);
  g.TotalSectors = total16 != 0 ? total16 : static_cast<std::int64_t>(boot::TotalSectors32::Get(sector));
  if (g.TotalSectors <= 0) {
    why = "no sectors";
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(g.TotalSectors) * static_cast<std::uint64_t>(g.BytesPerSector) > volumeBytes) {
    why = "volume larger than its device (" + std::to_string(g.TotalSectors) + " sectors)";
    return std::nullopt;
  }
  const std::int64_t fat16Size = boot::FatSize16::Get(sector);
  const bool fat32Layout = fat16Size == 0;
  g.FatSectors = fat32Layout ? static_cast<std::int64_t>(boot::fat32::FatSize32::Get(sector)) : fat16Size;
  if (g.FatSectors <= 0) {
    why = "no FAT sectors";
    return std::nullopt;
  }
  if (fat32Layout && g.RootEntryCount != 0) {
    why = "FAT32 with a fixed root folder";
    return std::nullopt;
  }
  if (!fat32Layout && g.RootEntryCount == 0) {
    why = "no root folder entries";
    return std::nullopt;
  }
  g.RootDirSectors = (static_cast<std::int64_t>(g.RootEntryCount) * 32 + g.BytesPerSector - 1) / g.BytesPerSector;
  g.RootDirSector = g.ReservedSectors + g.FatSectors * g.FatCount;
  g.FirstDataSector = g.RootDirSector + g.RootDirSectors;
  if (g.FirstDataSector >= g.TotalSectors) {
    why = "no data area";
    return std::nullopt;
  }
  g.ClusterCount = (g.TotalSectors - g.FirstDataSector) / g.SectorsPerCluster;
  if (g.ClusterCount < 1 || g.ClusterCount > kMaxClusters) {
    why = "cluster count " + std::to_string(g.ClusterCount);
    return std::nullopt;
  }
  // The width follows from the cluster count alone (the published rule); a
  // BIOS parameter block laid out for the other kind is not trusted.
  g.Width = ondisk::fat::FatWidthForClusterCount(static_cast<std::uint32_t>(g.ClusterCount));
  if ((g.Width == FatWidth::Fat32) != fat32Layout) {
    why = "FAT layout does not match " + std::to_string(g.ClusterCount) + " clusters";
    return std::nullopt;
  }
  const std::int64_t bits = static_cast<std::int64_t>(g.Width);
  if (g.FatSectors * g.BytesPerSector * 8 < (g.ClusterCount + 2) * bits) {
    why = "FAT too small for " + std::to_string(g.ClusterCount) + " clusters";
    return std::nullopt;
  }
  if (fat32Layout) {
    g.RootCluster = boot::fat32::RootCluster::Get(sector);
    if (g.RootCluster < 2 || g.RootCluster > g.ClusterCount + 1) {
      why = "root cluster " + std::to_string(g.RootCluster);
      return std::nullopt;
    }
  }
  return g;
}

void ReportInvalidMedia(engine::EngineState& s, const std::string& detail) {
  s.Errors.ErrorText = "Invalid media " + (detail.empty() ? std::string() : "(" + detail + ") ") + s.Errors.ErrorText;
  ErrTrap(s.Errors, "ID", 0);
}

bool IdentifyVolume(engine::EngineState& s, SectorReader& reader) {
  s.DiskTotalClusters = 0;
  s.MftZoneStart = s.MftZoneEnd = s.MftZoneLength = 0;
  s.IsNtfs = false;
  const std::uint64_t volumeBytes = reader.SizeBytes();
  if (volumeBytes < boot::kSize) {
    ReportInvalidMedia(s, "volume smaller than one sector");
    return false;
  }
  // The first 512 bytes say how long a sector is; then the whole sector is read.
  std::vector<std::uint8_t> head(boot::kSize);
  if (platform::IoStatus st = reader.ReadBytes(0, head); st != 0) {
    RecordReadFailure(s.Errors, st);
    AddErrorSource(s.Errors, "ID");
    return false;
  }
  std::string why;
  auto g = ParseBootSector(head, volumeBytes, why);
  if (!g) {
    ReportInvalidMedia(s, why);
    return false;
  }
  s.BootSector.assign(static_cast<std::size_t>(g->BytesPerSector), 0);
  if (platform::IoStatus st = reader.ReadBytes(0, s.BootSector); st != 0) {
    RecordReadFailure(s.Errors, st);
    AddErrorSource(s.Errors, "ID");
    return false;
  }

  s.FileSystemName = g->Width == ondisk::fat::FatWidth::Fat32 ? "FAT32" : "FAT";
  s.IsFat32 = g->Width == ondisk::fat::FatWidth::Fat32;
  s.FatBits = static_cast<std::int32_t>(g->Width);
  s.BytesPerSector = g->BytesPerSector;
  s.SectorsPerCluster = g->SectorsPerCluster;
  s.BytesPerCluster = g->BytesPerSector * g->SectorsPerCluster;
  s.ReservedSectors = g->ReservedSectors;
  s.FatCount = g->FatCount;
  s.FatSectors = static_cast<std::int32_t>(g->FatSectors);
  s.RootEntryCount = s.IsFat32 ? 0 : g->RootEntryCount;
  s.RootCluster = s.IsFat32 ? static_cast<std::int32_t>(g->RootCluster) : 0;
  s.RootDirSector = s.IsFat32 ? 0 : static_cast<std::int32_t>(g->RootDirSector);
  s.FirstDataSector = static_cast<std::int32_t>(g->FirstDataSector);
  s.DirEntriesPerSector = s.BytesPerSector / 32;
  s.FatLongsPerSector = s.BytesPerSector / 4;
  s.FatWordsPerSector = s.BytesPerSector / 2;
  s.ClusterCount = static_cast<std::int32_t>(g->ClusterCount);
  s.LastCluster = s.ClusterCount + 1;
  s.FatEntryCount = s.ClusterCount + 2;
  s.DiskTotalClusters = s.ClusterCount;
  s.MaxFileClusters = engine::kMaxInt32 / s.BytesPerCluster;
  engine::SetLargeFileLimit(s);
  return true;
}

}  // namespace zarnix::fat
