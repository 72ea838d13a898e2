// Identifies a FAT volume from its boot sector. Every field is checked
// before it takes part in any arithmetic; a boot sector that does not
// describe a volume that fits its device is "Invalid media ".
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/EngineState.h"
#include "fat/SectorReader.h"
#include "platform/Result.h"
#include "platform/ondisk/FatBootSector.h"

namespace zarnix::fat {

using ondisk::fat::FatGeometry;

// The analysis reads a boot sector by the rules every FAT reader shares and
// adds one of its own: a volume without exactly two FATs is not one it
// works on. Says why in the Error's message.
Result<FatGeometry> ParseBootSector(std::span<const std::uint8_t> sector, std::uint64_t volumeBytes);

// Reads sector 0 into BootSector (one whole sector of the volume's size),
// validates it and fills the geometry of the engine state. Tag "ID".
bool IdentifyVolume(engine::EngineState& s, SectorReader& reader);

// "Invalid media " in front of any earlier text, trapped with tag "ID".
void ReportInvalidMedia(engine::EngineState& s, const std::string& detail);

}  // namespace zarnix::fat
