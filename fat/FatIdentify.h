// Identifies a FAT volume from its boot sector. Every field is checked
// before it takes part in any arithmetic; a boot sector that does not
// describe a volume that fits its device is "Invalid media ".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/EngineState.h"
#include "fat/SectorReader.h"
#include "platform/ondisk/FatLayout.h"

namespace zarnix::fat {

struct BootGeometry {
  std::int32_t BytesPerSector = 0;
  std::int32_t SectorsPerCluster = 0;
  std::int32_t ReservedSectors = 0;
  std::int32_t FatCount = 0;
  std::int32_t RootEntryCount = 0;
  std::int64_t FatSectors = 0;
  std::int64_t TotalSectors = 0;
  std::int64_t RootDirSector = 0;   // FAT12/16
  std::int64_t RootDirSectors = 0;  // FAT12/16
  std::int64_t FirstDataSector = 0;
  std::int64_t ClusterCount = 0;
  std::int64_t RootCluster = 0;     // FAT32
  ondisk::fat::FatWidth Width = ondisk::fat::FatWidth::Fat12;
};

// Checks a boot sector (at least its first 512 bytes) against the size of
// the volume. On failure returns nothing and says why in `why`.
std::optional<BootGeometry> ParseBootSector(std::span<const std::uint8_t> sector, std::uint64_t volumeBytes,
                                            std::string& why);

// Reads sector 0 into BootSector (one whole sector of the volume's size),
// validates it and fills the geometry of the engine state. Tag "ID".
bool IdentifyVolume(engine::EngineState& s, SectorReader& reader);

// "Invalid media " in front of any earlier text, trapped with tag "ID".
void ReportInvalidMedia(engine::EngineState& s, const std::string& detail);

}  // namespace zarnix::fat
