#include "fat/FatIdentify.h"

#include <vector>

namespace zarnix::fat {
namespace boot = ondisk::fat::boot;
using ondisk::fat::FatWidth;

Result<FatGeometry> ParseBootSector(std::span<const std::uint8_t> sector, std::uint64_t volumeBytes) {
  FatGeometry g = TRY(ondisk::fat::ParseFatBootSector(sector, volumeBytes));
  if (g.fatCount != 2) return Error::Invalid("FAT count " + std::to_string(g.fatCount));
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
  auto g = ParseBootSector(head, volumeBytes);
  if (!g) {
    ReportInvalidMedia(s, g.error().message);
    return false;
  }
  s.BootSector.assign(g->bytesPerSector, 0);
  if (platform::IoStatus st = reader.ReadBytes(0, s.BootSector); st != 0) {
    RecordReadFailure(s.Errors, st);
    AddErrorSource(s.Errors, "ID");
    return false;
  }

  s.IsFat32 = g->width == FatWidth::Fat32;
  s.FileSystemName = s.IsFat32 ? "FAT32" : "FAT";
  s.FatBits = static_cast<std::int32_t>(g->width);
  s.BytesPerSector = static_cast<std::int32_t>(g->bytesPerSector);
  s.SectorsPerCluster = static_cast<std::int32_t>(g->sectorsPerCluster);
  s.BytesPerCluster = static_cast<std::int32_t>(g->bytesPerCluster);
  s.ReservedSectors = static_cast<std::int32_t>(g->reservedSectors);
  s.FatCount = static_cast<std::int32_t>(g->fatCount);
  s.FatSectors = static_cast<std::int32_t>(g->fatSizeSectors);
  s.RootEntryCount = s.IsFat32 ? 0 : static_cast<std::int32_t>(g->rootEntryCount);
  s.RootCluster = s.IsFat32 ? static_cast<std::int32_t>(g->rootCluster) : 0;
  s.RootDirSector = s.IsFat32 ? 0 : static_cast<std::int32_t>(g->rootDirSector);
  s.FirstDataSector = static_cast<std::int32_t>(g->firstDataSector);
  s.DirEntriesPerSector = s.BytesPerSector / 32;
  s.FatLongsPerSector = s.BytesPerSector / 4;
  s.FatWordsPerSector = s.BytesPerSector / 2;
  s.ClusterCount = static_cast<std::int32_t>(g->clusterCount);
  s.LastCluster = s.ClusterCount + 1;
  s.FatEntryCount = s.ClusterCount + 2;
  s.DiskTotalClusters = s.ClusterCount;
  s.MaxFileClusters = engine::kMaxInt32 / s.BytesPerCluster;
  engine::SetLargeFileLimit(s);
  return true;
}

}  // namespace zarnix::fat
