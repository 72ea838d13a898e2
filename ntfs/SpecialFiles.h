// The NT-specific treatment of what the ordinary move loop cannot handle:
// the MFT and fragmented folders are compacted where they stand, one run
// at a time; movable files are cleared out of the MFT zone and the zone's
// free space is lent to files that found no room elsewhere; and the wait
// for runs held back after moves on NT 4.0 and 2000.
#pragma once

#include <cstdint>

#include "engine/Placement.h"
#include "ntfs/NtfsState.h"

namespace zarnix::ntfs {

// Makes a fragmented file (the MFT, a folder) contiguous where it stands by
// moving its second run up behind its first, again and again (tag "DS").
void CompactInPlace(engine::DefragContext& ctx, NtfsState& n, std::int32_t fileIndex);
// Gathers the MFT behind its own first run (tag "DMFT").
void CompactMft(engine::DefragContext& ctx, NtfsState& n);
// Compacts every fragmented folder that may be moved (tag "DFL").
void CompactFolders(engine::DefragContext& ctx, NtfsState& n);
// FAT under NT: one move of a fragmented folder, whole, into the first free
// run that holds it (the volume moves its "." and its subfolders' ".." with
// it); true when the folder is whole afterwards. The plan of a dry run takes
// the same step on its table.
bool MoveFatFolderWhole(engine::DefragContext& ctx, std::int32_t fileIndex);
// Moves movable files out of the MFT zone.
void ClearMftZone(engine::DefragContext& ctx, NtfsState& n);
// Lends the zone's free space to fragmented files that found no room.
void LendMftZone(engine::DefragContext& ctx, NtfsState& n);
// Waits until no run is held back any more (or a stop).
void WaitForHeldFree(engine::DefragContext& ctx, NtfsState& n);

// The steps after packing on NTFS under XP, in their order.
void MftZoneSteps(engine::DefragContext& ctx, NtfsState& n);

}  // namespace zarnix::ntfs
