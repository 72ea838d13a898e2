// Moving the FAT32 root folder: its first cluster is named by the boot
// sector and by the backup boot sector, not by a directory entry.
#include <vector>

#include "fat/FatMover.h"
#include "platform/ondisk/FatLayout.h"

namespace zarnix::fat {

namespace {

namespace boot = ondisk::fat::boot;
using engine::RunList;

// The backup boot sector's number, or 0 when the volume keeps none.
std::uint32_t BackupBootSectorOf(const std::vector<std::uint8_t>& bootSector, std::int32_t reservedSectors) {
  if (bootSector.size() < boot::kSize) return 0;
  const std::uint32_t sector = boot::fat32::BackupBootSector::Get(bootSector);
  if (sector == 0 || sector == 0xFFFF || sector >= static_cast<std::uint32_t>(reservedSectors)) return 0;
  return sector;
}

}  // namespace

bool FatMover::MoveRootFolder(std::int32_t target) {
  writtenDuringCopy_ = false;
  if (!begun_ && !Begin()) return false;
  if (FatWidth() != 32 || s_.FileTable.empty()) return false;
  // The root's copy reads its entries' clusters through the table: the
  // waiting moves are finished first.
  if (!CommitPending()) return false;
  RunList source;
  if (!ReadChain(s_.RootCluster, source)) return false;
  const std::int64_t clusters = source.TotalClusters();
  if (clusters <= 0 || clusters > s_.ClusterCount ||
      static_cast<std::int64_t>(s_.FileTable[0].SizeSectors) != clusters * s_.SectorsPerCluster) {
    return false;
  }
  const auto length = static_cast<std::int32_t>(clusters);

  // Both boot sectors must name the root as the table knows it; one that
  // names something else is left alone, and so is the root.
  const std::size_t bps = static_cast<std::size_t>(s_.BytesPerSector);
  const std::uint32_t backupSector = BackupBootSectorOf(s_.BootSector, s_.ReservedSectors);
  std::vector<std::uint8_t> primary(bps), backup(bps);
  const auto rootOld = static_cast<std::uint32_t>(s_.RootCluster);
  if (!io_.ReadSectors(0, primary, 1) || boot::fat32::RootCluster::Get(primary) != rootOld) return false;
  if (backupSector != 0 &&
      (!io_.ReadSectors(backupSector, backup, 1) || boot::fat32::RootCluster::Get(backup) != rootOld)) {
    return false;
  }

  if (!TargetFreeOnDisk(target, length) || !ClaimTargetRun(length, target)) {
    BuildFreeSegmentsFromFat(s_);
    return false;
  }
  RunList targetRun;
  targetRun.Add(target, length);
  inflightClaim_ = ClaimState::Held;
  // Claim and copy behind one barrier, as for any move: nothing names the
  // target yet.
  if (!StageFatRange(target, length) || !StageCopy(0, target, source)) {
    if (writtenDuringCopy_) {
      DropPending(targetRun);
      s_.DriveWritten = true;
      s_.Errors.CancelRequested = true;
    } else {
      FreeChain(targetRun);
    }
    inflightClaim_ = ClaimState::None;
    return false;
  }
  inflightClaim_ = ClaimState::None;
  if (!Durable()) {
    FreeChain(targetRun);
    return false;
  }
  // The switch: the backup first, then the sector every mount reads. The
  // two need no barrier between them, since until the next one both chains
  // stay allocated and intact; a crash between them leaves the two boot
  // sectors naming different whole copies of the root.
  const auto rootNew = static_cast<std::uint32_t>(target);
  if (backupSector != 0) {
    boot::fat32::RootCluster::Set(backup, rootNew);
    if (!WriteThrough(backupSector, backup, 1, kKindOther)) return false;
  }
  boot::fat32::RootCluster::Set(primary, rootNew);
  if (!WriteThrough(0, primary, 1, kKindOther)) return false;
  // Both switches are durable before the old chain is freed.
  if (!Durable()) {
    engine::ReportStructureError(s_, "Invalid fixup", "FUS");
    return false;
  }
  s_.RootCluster = target;
  if (s_.BootSector.size() >= boot::kSize) boot::fat32::RootCluster::Set(s_.BootSector, rootNew);
  s_.FileTable[0].FirstCluster = target;
  return FreeChain(source);
}

}  // namespace zarnix::fat
