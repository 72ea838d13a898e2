// The drive work of the virtual memory setup's stages: a reserved zone is
// placed at the start of the data area (or beside the NTFS MFT zone), slid
// past files that cannot move, emptied of every file that can, and given to
// "PAGEFILE.NEW" so that a restart can make that one run the paging file.
//
// The file-system side (allocating the new paging file over a range, the
// special runs the file system keeps fixed) is reached through VmZoneHost,
// which the FAT and NT move phases hand in with the DefragContext.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Placement.h"

namespace zarnix::engine {

inline constexpr const char* kNewPagingFileName = "PAGEFILE.NEW";

class VmZoneHost {
 public:
  virtual ~VmZoneHost() = default;
  // Gives DriveRoot & name exactly the free clusters start .. start+count-1
  // (in file order, lowest first), replacing whatever the file held.
  // Returns the clusters placed; fewer than count (or 0) when the file
  // system refused, the file then holding what was placed.
  virtual std::int64_t AllocateRange(const std::string& name, std::int32_t start, std::int64_t count) = 0;
  // Takes every cluster from the file (its length becomes 0); the free
  // space is refreshed afterwards.
  virtual bool EmptyFile(const std::string& name) = 0;
  // Builds the free-space segments again from the allocation.
  virtual void RefreshFreeSpace() = 0;
  // Runs the file system keeps in place besides the files of the table
  // (the NTFS metadata the MFT scan found).
  virtual std::vector<RunList> SpecialFixedRuns() { return {}; }
  // Moves the pieces of a file that lie in the zone to free runs beyond
  // its end, part by part: for a fragmented file that no free run holds
  // whole. False where the file system moves whole files only, or when a
  // piece found no room.
  virtual bool VacateZonePieces(std::int32_t /*file*/) { return false; }
};

// The NoMoveMask bits that make a file's runs fixed for the zone: all but
// Excluded. The setup tells the user that excluded files may be moved, and
// clears them out of the zone like any other file; were they fixed, they
// would push the zone far into the drive and stay where they are.
std::uint32_t ZoneFixedMask(const EngineState& s);

// Clusters in one megabyte (at least 1).
std::int64_t ClustersPerMB(const EngineState& s);

// Sizes and places the zone around fixed files. False (NoSpace and
// CancelRequested set) when no place holds it.
bool ReserveZone(DefragContext& ctx, bool margin, bool allowAboveMft);
// The allocation: the free clusters inside the zone, up to maxClusters,
// given to the named file. Returns its first cluster, 0 when none.
std::int32_t AllocateInZone(DefragContext& ctx, const std::string& name, std::int64_t maxClusters,
                            std::int64_t& placed);
bool AllocateNewPagingFile(DefragContext& ctx, std::int64_t maxClusters);
bool PlaceZone(DefragContext& ctx, bool margin, bool allowAboveMft);
bool ClearZone(DefragContext& ctx);
bool PackBelow(DefragContext& ctx, std::int32_t limit);
// MovableByStart (and the size classes) of the files with (Flags & mask)
// == value that lie at least partly in the zone. Returns how many.
std::int32_t ListZoneFiles(DefragContext& ctx, std::uint32_t mask, std::uint32_t value);
bool EvacuateZone(DefragContext& ctx, std::int32_t limit);
std::int32_t ChooseAnyFiller(DefragContext& ctx, std::int32_t gapStart, std::int32_t gapLength);
// The fragmented files in the zone, their pieces moved out where the file
// system can move part of a file (VmZoneHost::VacateZonePieces). Returns
// how many left.
std::int32_t VacateFragmentedZoneFiles(DefragContext& ctx);
void PagingPass(DefragContext& ctx);

}  // namespace zarnix::engine
