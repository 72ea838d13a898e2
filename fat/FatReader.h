// Reading a FAT volume into the engine state: the first FAT widened to one
// 28-bit form, chains as runs, the free-space segments, and the sectors of
// folder runs and directory entries.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/EngineState.h"
#include "fat/SectorReader.h"

namespace zarnix::fat {

// Sizes FatTable to FatEntryCount entries (resized only when that changed).
void AllocateFatTable(engine::EngineState& s);
// Reads FAT 1 and widens it; then counts free clusters (FreeClusters,
// UsedClusters) and builds the free-space segments.
bool ReadFat(engine::EngineState& s, SectorReader& reader);
// Widens one raw FAT12/16 value to the 28-bit form.
std::int32_t WidenFatValue(std::uint32_t raw, std::int32_t fatBits);

// Runs of the chain starting at first (0: no runs, result 0). Stops with
// "Allocation error" (tag "FF") at a free or invalid link or a cluster
// outside the volume, and with "Invalid chain" when the chain is longer than
// the volume has clusters (a loop). Returns the chain's clusters, 0 on error.
std::int64_t ReadChain(engine::EngineState& s, std::int32_t first, engine::RunList& runs);

// Free-space segments from FatTable (tag "BFS").
bool BuildFreeSegments(engine::EngineState& s);

// Sectors of one folder run; start 0 is the FAT12/16 root area (tag "GDR").
bool FolderRunSectors(engine::EngineState& s, std::int32_t runStart, std::int32_t runLength,
                      std::int64_t& firstSector, std::int64_t& sectorCount);

// 8.3 name of a directory entry: name and extension joined by ".".
std::string ShortName(std::span<const std::uint8_t> entry);

// The sector holding a file's directory entry (tag "FRD"): the sector's
// bytes, the entry's position in it, and the sector number.
bool ReadEntrySector(engine::EngineState& s, SectorReader& reader, std::int32_t fileIndex,
                     std::vector<std::uint8_t>& sectorBytes, std::int32_t& indexInSector,
                     std::int64_t& sector);

}  // namespace zarnix::fat
