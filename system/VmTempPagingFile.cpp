#include "system/VmTempPagingFile.h"

#include <algorithm>

#include "engine/MapModel.h"
#include "engine/Placement.h"
#include "engine/VmZone.h"
#include "engine/IndexCast.h"
#include "fat/DefragCommand.h"
#include "fat/FatChainFree.h"
#include "fat/FatMoverBackend.h"
#include "ntfs/NtDefrag.h"
#include "ntfs/NtMover.h"
#include "ntfs/NtMoverPlacedFile.h"
#include "ntfs/VolumeBitmap.h"
#include "platform/files/OpenDrive.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "platform/ntctl/WriteNotingDevice.h"
#include "system/erase/EraseFreeSpace.h"

namespace zarnix::system {
namespace {

using engine::AsIndex;

bool Fail(engine::EngineState& s, const std::string& text) {
  if (s.Errors.ErrorText.empty()) s.Errors.ErrorText = text;
  ErrTrap(s.Errors, "MTS", 0);
  return false;
}

// The cluster from which need clusters of free space at or above zoneEnd
// reach up to the drive's end: the walk goes down the free segments until
// enough lies above. -1 when the free space above the zone is too small.
std::int64_t PlacementStart(const engine::EngineState& s, std::int64_t zoneEnd, std::int64_t need) {
  std::int64_t left = need;
  for (std::int32_t k = s.FreeLast; k >= std::max(s.FreeFirst, 1); --k) {
    if (AsIndex(k) >= s.FreeLength.size() || s.FreeLength[AsIndex(k)] <= 0) continue;
    const std::int64_t end = static_cast<std::int64_t>(s.FreeStart[AsIndex(k)]) + s.FreeLength[AsIndex(k)];
    if (end <= zoneEnd) break;
    const std::int64_t start = std::max<std::int64_t>(s.FreeStart[AsIndex(k)], zoneEnd);
    const std::int64_t length = end - start;
    if (length < left) {
      left -= length;
      continue;
    }
    return start + (length - left);
  }
  return -1;
}

bool OnNtFamily(platform::BlockDevice& device, const engine::VmStagePlan& plan, engine::EngineState& s) {
  platform::ntctl::NtVolumeOpenResult opened = platform::ntctl::OpenNtVolume(device, true);
  if (!opened.Volume) return Fail(s, opened.Message.empty() ? "The drive cannot be opened for writing" : opened.Message);
  platform::ntctl::NtVolumeControl& volume = *opened.Volume;
  ntfs::NtfsState n;
  n.Volume = &volume;
  if (volume.FileSystemName() == "NTFS") {
    ntfs::OpenNtfsVolumeBackend backend(n, volume);
    if (!backend.IdentifyVolume(s, true)) return Fail(s, "Invalid media");
  } else {
    IdentifyFatUnderNt(s, volume);
  }
  // The MFT zone stays free for the MFT, as in every placement.
  n.AvoidMftZone = s.IsNtfs;
  if (!ntfs::LoadVolumeBitmap(s, n)) return Fail(s, "Invalid media");
  ntfs::BuildFreeList(s, n);
  engine::SizeMapCells(s);

  ntfs::VolumeFileHost host(volume);
  const std::string path = s.DriveRoot + kTempPagingFileName;
  // Created first so the file system has its record before the free
  // space is measured.
  if (host.CreateEmpty(path) != 0) return Fail(s, "The file cannot be opened.");
  ntfs::RefreshFreeSpace(s, n);

  const std::int64_t need = static_cast<std::int64_t>(plan.MinPagingMB) * engine::ClustersPerMB(s);
  const std::int64_t from = need > 0 ? PlacementStart(s, plan.ReservedZoneEnd, need) : -1;
  std::int64_t placed = 0;
  if (from >= 0 && !s.Errors.CancelRequested) {
    ntfs::NtMoveBackend mover(s, n);
    engine::DefragContext ctx(s, mover);
    ntfs::PlacedFileJob job;
    job.Host = &host;
    std::int32_t start = static_cast<std::int32_t>(from);
    placed = ntfs::AllocatePlacedFile(ctx, n, job, kTempPagingFileName, start, need, false);
  }
  const bool whole = placed >= need && need > 0 && !s.Errors.CancelRequested;
  if (!whole) host.Delete(path);
  volume.Flush();
  if (!whole && !s.Errors.CancelRequested && !s.Errors.ErrorOccurred) {
    s.Errors.NoSpace = true;
  }
  return whole;
}

// Windows 9x: the file is made with the drive's file service, then given
// the clusters by a chain written into the FAT under the write lock.
bool On9x(platform::BlockDevice& device, char letter, const engine::VmStagePlan& plan, platform::Edition edition,
          engine::EngineState& s) {
  const std::string path = s.DriveRoot + kTempPagingFileName;
  auto fileService = [&]() -> std::unique_ptr<platform::files::DriveFiles> {
    auto opened = platform::files::OpenVolumeFiles(std::make_unique<platform::ntctl::WriteNotingDevice>(device),
                                                   platform::files::DriveOpenOptions{});
    return opened ? opened.release_value() : nullptr;
  };
  {
    auto files = fileService();
    if (!files || files->Create(path, false) != 0 || files->Flush() != 0) return Fail(s, "The file cannot be opened.");
  }
  std::int64_t placed = 0;
  std::int64_t need = 0;
  {
    fat::FatDefragSession session(device, s, engine::ClockOf(s), nullptr, letter,
                                  fat::FatDeviceOptionsFor(edition, false, false));
    engine::PassServices services = session.Services();
    engine::VolumeBackend& reader = *services.Backend;
    if (reader.IdentifyVolume(s, true) && reader.ReadFat(s) && fat::LockForWriting(s, session.Client())) {
      engine::SizeMapCells(s);
      fat::BuildFreeSegmentsFromFat(s);
      need = static_cast<std::int64_t>(plan.MinPagingMB) * engine::ClustersPerMB(s);
      const std::int64_t from = need > 0 ? PlacementStart(s, plan.ReservedZoneEnd, need) : -1;
      if (from >= 0) {
        // The top of the drive from `from` up, need clusters in all.
        fat::ClusterRuns runs;
        std::int64_t left = need;
        for (std::int32_t k = std::max(s.FreeFirst, 1); k <= s.FreeLast && left > 0; ++k) {
          if (AsIndex(k) >= s.FreeLength.size() || s.FreeLength[AsIndex(k)] <= 0) continue;
          const std::int64_t end = static_cast<std::int64_t>(s.FreeStart[AsIndex(k)]) + s.FreeLength[AsIndex(k)];
          if (end <= from) continue;
          const std::int64_t a = std::max<std::int64_t>(s.FreeStart[AsIndex(k)], from);
          const std::int64_t n = std::min(end - a, left);
          runs.emplace_back(static_cast<std::int32_t>(a), static_cast<std::int32_t>(n));
          left -= n;
        }
        fat::FatMover mover(s, session.Client(), &session.Client());
        std::int32_t first = 0;
        if (mover.Begin()) placed = fat::ChainFreeRuns(s, mover, kTempPagingFileName, runs, first);
        mover.Finish();
      }
    }
    session.Client().YieldDrive();
    reader.ReleaseDrive(s);
  }
  const bool whole = placed >= need && need > 0 && !s.Errors.CancelRequested;
  if (!whole) {
    if (auto files = fileService()) {
      files->Delete(path);
      files->Flush();
    }
    if (!s.Errors.CancelRequested && !s.Errors.ErrorOccurred) s.Errors.NoSpace = true;
  }
  return whole;
}

}  // namespace

bool MoveToTempSwap(platform::BlockDevice& device, char driveLetter, const engine::VmStagePlan& plan,
                    platform::Edition edition, engine::EngineState& s) {
  s.DriveName = std::string(1, driveLetter) + ":";
  s.DriveRoot = s.DriveName + "\\";
  if (!platform::IsNtEdition(edition)) return On9x(device, driveLetter, plan, edition, s);
  return OnNtFamily(device, plan, s);
}

}  // namespace zarnix::system
