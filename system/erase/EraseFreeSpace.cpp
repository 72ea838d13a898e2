#include "system/erase/EraseFreeSpace.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include "engine/FreeSegments.h"
#include "engine/IndexCast.h"
#include "engine/MapModel.h"
#include "engine/Placement.h"
#include "fat/DefragCommand.h"
#include "fat/FatReaderBackend.h"
#include "fat/SectorReader.h"
#include "fat/Vwin32Client.h"
#include "infra/ErrorState.h"
#include "ntfs/NtDefrag.h"
#include "ntfs/NtMoverPlacedFile.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/NtfsState.h"
#include "ntfs/VolumeBitmap.h"
#include "ntfs/WriteFault.h"
#include "platform/boot/DelayedRenames.h"
#include "platform/machine/VolumeProbe.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "platform/ondisk/FatBootSector.h"
#include "platform/vwin32/DiocRegisters.h"
#include "system/erase/EraseChecks.h"

namespace zarnix::system {

using engine::EngineState;

namespace {

using zarnix::engine::AsIndex;

// The erase does not move files: the placed file is built with the volume's
// own move operation, so the move loop's backend is never asked anything.
class NoMoves final : public engine::MoveBackend {
 public:
  bool ReadRuns(std::int32_t, engine::RunList&) override { return false; }
  bool BeforeMove() override { return true; }
  bool MoveData(std::int32_t, std::int32_t, std::int32_t) override { return false; }
  bool ClusterIsFree(std::int32_t) override { return false; }
  void RebuildFreeSegments() override {}
};

void ShowErased(EngineState& s, std::int32_t start, std::int64_t clusters) {
  engine::RunList run;
  run.Add(start, static_cast<std::int32_t>(std::min<std::int64_t>(clusters, std::numeric_limits<std::int32_t>::max())));
  engine::ShowRuns(s, run, engine::CellKind::Erased);
}

// The erase file of an earlier erase that ended without deleting it (a
// crash, a power cut) takes free space the fill would miss: it goes first.
void DeleteLeftoverEraseFile(ntfs::PlacedFileHost& host, const std::string& path) {
  if (host.Length(path) >= 0) host.Delete(path);
}

}  // namespace

// FAT under the NT family: the geometry as the control operations report it
// (clusters numbered from 2, as the engine counts FAT clusters).
void IdentifyFatUnderNt(EngineState& s, platform::ntctl::NtVolumeControl& v) {
  s.IsNtfs = false;
  s.FileSystemName = v.FileSystemName();
  s.IsFat32 = s.FileSystemName == "FAT32";
  s.BytesPerSector = static_cast<std::int32_t>(v.BytesPerSector());
  s.BytesPerCluster = static_cast<std::int32_t>(v.BytesPerCluster());
  s.SectorsPerCluster = s.BytesPerSector > 0 ? s.BytesPerCluster / s.BytesPerSector : 0;
  s.ClusterCount = static_cast<std::int32_t>(v.TotalClusters());
  s.FatEntryCount = s.ClusterCount + 2;
  s.LastCluster = s.ClusterCount + 1;
  s.DiskTotalClusters = s.ClusterCount;
}

std::int32_t NextFreeRun(const EngineState& s, std::int32_t& c) {
  const std::int64_t last = std::min<std::int64_t>(s.FreeLast, static_cast<std::int64_t>(s.FreeStart.size()) - 1);
  for (std::int64_t k = 1; k <= last && AsIndex(k) < s.FreeLength.size(); ++k) {
    const std::int64_t start = s.FreeStart[AsIndex(k)];
    const std::int64_t length = s.FreeLength[AsIndex(k)];
    if (length <= 0 || start + length <= c) continue;
    if (c >= start) return static_cast<std::int32_t>(start + length - c);
    c = static_cast<std::int32_t>(start);
    return static_cast<std::int32_t>(length);
  }
  return 0;
}

bool RescanFatFreeSpace(EngineState& s, fat::Vwin32Client& client, engine::VolumeBackend& reader) {
  if (!client.LockDrive(false)) return false;
  if (!reader.ReadFat(s)) {
    client.YieldDrive();
    return false;
  }
  if (s.Errors.CancelRequested) {
    client.ReleaseDrive();
    return false;
  }
  return true;
}

namespace {

// The free clusters from c on that no chain reaches: NextFreeRun, cut
// before the first cluster a chain reaches (c moves past such clusters).
std::int32_t NextUnreachedFreeRun(const EngineState& s, const std::vector<bool>& reached, std::int32_t& c) {
  for (;;) {
    const std::int32_t n = NextFreeRun(s, c);
    if (n <= 0) return 0;
    std::int32_t k = 0;
    while (k < n && !(AsIndex(c + k) < reached.size() && reached[AsIndex(c + k)])) ++k;
    if (k > 0) return k;
    c += 1;
  }
}

bool ZeroSectors(EngineState& s, platform::BlockDevice& device, std::int64_t sector, std::int64_t count) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(s.BytesPerSector);
  const platform::IoStatus status =
      device.ZeroAt(static_cast<std::uint64_t>(sector) * bytes, static_cast<std::uint64_t>(count) * bytes);
  if (status == 0) return true;
  // Reported as a write through the device session that failed.
  SetWriteFault(s.Errors, static_cast<std::int32_t>(platform::vwin32::kErrWriteFault), false);
  return false;
}

}  // namespace

std::int64_t OverwriteFreeClusters(EngineState& s, fat::Vwin32Client& client, engine::VolumeBackend& reader,
                                   std::span<const std::uint8_t> pattern, std::span<const std::int32_t> chainHeads,
                                   platform::BlockDevice* zeroing) {
  engine::EngineUi& ui = engine::UiOf(s);
  std::int64_t erased = 0;
  if (s.BytesPerSector <= 0 || s.SectorsPerCluster <= 0) return 0;
  // Whole clusters per write, so a chunk never ends inside a cluster.
  const std::int64_t clusterBytes = static_cast<std::int64_t>(s.BytesPerSector) * s.SectorsPerCluster;
  const std::int64_t chunkClusters = static_cast<std::int64_t>(pattern.size()) / clusterBytes;
  if (chunkClusters <= 0) return 0;
  const std::int64_t maxChunk = chunkClusters * s.SectorsPerCluster;
  std::int32_t c = 0;
  std::vector<bool> reached;
  // The free space is read before the first write.
  client.state.DriveWritten = true;
  // Each round writes at least one chunk or rereads the FAT after another
  // program's write; both are bounded by the volume and the stop flag.
  for (;;) {
    if (client.state.DriveWritten) {
      client.state.DriveWritten = false;
      if (!RescanFatFreeSpace(s, client, reader) || s.Errors.CancelRequested) break;
      reached = ClustersReachedByChains(s, chainHeads);
      continue;
    }
    const std::int32_t n = NextUnreachedFreeRun(s, reached, c);
    if (n <= 0) break;
    std::int64_t sector = s.FirstDataSector + static_cast<std::int64_t>(c - 2) * s.SectorsPerCluster;
    std::int64_t left = static_cast<std::int64_t>(n) * s.SectorsPerCluster;
    bool stop = false;
    while (left > 0) {
      const std::int64_t k = std::min(left, maxChunk);
      if (sector < 0 || sector + k > std::numeric_limits<std::uint32_t>::max()) {
        ErrTrap(s.Errors, "FEF", 0);
        stop = true;
        break;
      }
      // The write lock is held here as for a write through the device
      // session, and the clusters are the ones it would have written.
      const bool wrote =
          zeroing != nullptr
              ? ZeroSectors(s, *zeroing, sector, k)
              : client.WriteSectorsDirect(static_cast<std::uint32_t>(sector), pattern, static_cast<std::uint32_t>(k),
                                          fat::kKindData);
      client.YieldDrive();
      if (s.Errors.CancelRequested || !wrote) {
        stop = true;
        break;
      }
      const std::int64_t clusters = k / s.SectorsPerCluster;
      ShowErased(s, c, clusters);
      left -= k;
      c = static_cast<std::int32_t>(c + clusters);
      erased += clusters;
      ui.SetProgressValues(ErasedMegabytes(erased, clusterBytes), "");
      ui.ServiceUi();
      if (!client.LockDrive(false)) {
        stop = true;
        break;
      }
      // Another program wrote while the lock was given back: the FAT is
      // read again before another sector is written.
      if (client.state.DriveWritten) break;
      sector += k;
    }
    if (stop) break;
  }
  client.YieldDrive();
  if (s.Errors.ErrorOccurred) ErrTrap(s.Errors, "FEF", 0);
  engine::RedrawMap(s);
  return erased;
}

namespace {

constexpr int kMaxSweeps = 4;

// Clusters that were in use and are free now, outside the runs given: what
// the deleted erase file held besides its data (an attribute list, grown
// when its run list no longer fit its record). Engine cluster numbers.
engine::RunList FreedOutside(const EngineState& s, ntfs::NtfsState& n, const std::vector<std::uint8_t>& before,
                             const engine::RunList& data) {
  std::vector<bool> isData;
  const std::int64_t offset = ntfs::ClusterOffset(s);
  const std::int64_t total = s.ClusterCount;
  isData.assign(AsIndex(total), false);
  for (std::size_t i = 0; i < data.Count(); ++i) {
    for (std::int64_t c = data.Starts[i]; c < static_cast<std::int64_t>(data.Starts[i]) + data.Lengths[i]; ++c) {
      if (c - offset >= 0 && c - offset < total) isData[AsIndex(c - offset)] = true;
    }
  }
  engine::RunList freed;
  std::int64_t runStart = -1;
  for (std::int64_t a = 0; a <= total; ++a) {
    const bool wasUsed = a < total && AsIndex(a / 8) < before.size() && ((before[AsIndex(a / 8)] >> (a % 8)) & 1) != 0;
    const bool hit = a < total && wasUsed && !isData[AsIndex(a)] && !ntfs::ClusterInUse(s, n, a + offset);
    if (hit && runStart < 0) runStart = a;
    if (!hit && runStart >= 0) {
      freed.Add(static_cast<std::int32_t>(runStart + offset), static_cast<std::int32_t>(a - runStart));
      runStart = -1;
    }
  }
  return freed;
}

// Zeroes the erase file's data runs through the device, once every write
// of the volume has reached it (a write held back until later would put
// the zeros back as data). A run said to reach past the device is left
// alone: a zero write there would grow the image. False, with the fault
// recorded, when the barrier or the device fails.
bool ZeroFileRuns(EngineState& s, ntfs::NtfsState& n, const engine::RunList& data, const ClusterZeroing& zeroing) {
  const platform::ntctl::NtStatus flushed = n.Volume->Flush();
  if (flushed != platform::ntctl::kOk) {
    if (!ntfs::StopOnWriteFault(s, n)) SetWriteFault(s.Errors, static_cast<std::int32_t>(flushed), true);
    return false;
  }
  const std::uint64_t deviceBytes = zeroing.device->SizeBytes();
  for (std::size_t i = 0; i < data.Count(); ++i) {
    const std::int64_t start = data.Starts[i];
    const std::int64_t length = data.Lengths[i];
    if (start < zeroing.firstCluster || length <= 0) continue;
    const std::uint64_t offset = zeroing.firstClusterOffset +
                                 static_cast<std::uint64_t>(start - zeroing.firstCluster) * zeroing.bytesPerCluster;
    const std::uint64_t bytes = static_cast<std::uint64_t>(length) * zeroing.bytesPerCluster;
    if (offset > deviceBytes || bytes > deviceBytes - offset) continue;
    if (zeroing.device->ZeroAt(offset, bytes) != 0) {
      SetWriteFault(s.Errors, static_cast<std::int32_t>(platform::vwin32::kErrWriteFault), false);
      return false;
    }
  }
  return true;
}

// Builds the erase file over count clusters from start (all of the free
// space when count is the largest), then deletes it. Returns the clusters
// written and, in sweep, what the deletion freed besides the file's data.
std::int64_t FillOnce(engine::DefragContext& ctx, ntfs::NtfsState& n, ntfs::PlacedFileJob& job,
                      ntfs::PlacedFileHost& host, std::int32_t start, std::int64_t count, engine::RunList& sweep,
                      const ClusterZeroing* zeroing) {
  EngineState& s = ctx.s;
  const std::string path = s.DriveRoot + kEraseFileName;
  sweep.Clear();
  const std::int64_t placed = ntfs::AllocatePlacedFile(ctx, n, job, kEraseFileName, start, count, true);
  if (host.Length(path) < 0) return placed;
  engine::RunList data;
  ntfs::OpenAndGetFileRuns(s, n, 0, path, data);
  if (zeroing != nullptr) ZeroFileRuns(s, n, data, *zeroing);
  ntfs::RefreshFreeSpace(s, n);
  const std::vector<std::uint8_t> before = n.VolumeBitmap;
  host.Delete(path);
  ntfs::RefreshFreeSpace(s, n);
  if (host.Length(path) < 0) sweep = FreedOutside(s, n, before, data);
  return placed;
}

}  // namespace

std::int64_t FillFreeSpaceNt(EngineState& s, ntfs::NtfsState& n, platform::ntctl::NtVolumeControl& volume,
                             const std::vector<std::uint8_t>& pattern, const ClusterZeroing* zeroing) {
  n.Volume = &volume;
  ntfs::VolumeFileHost host(volume);
  const std::string path = s.DriveRoot + kEraseFileName;
  DeleteLeftoverEraseFile(host, path);
  // The MFT zone's free clusters are free space like any other; the
  // setting the analysis keeps is put back after the fill.
  const bool avoidZone = n.AvoidMftZone;
  n.AvoidMftZone = false;
  std::int64_t erased = 0;
  if (ntfs::LoadVolumeBitmap(s, n)) {
    ntfs::BuildFreeList(s, n);
    NoMoves noMoves;
    engine::DefragContext ctx(s, noMoves);
    ntfs::PlacedFileJob job;
    job.Host = &host;
    job.IoBuffer = &pattern;
    // Its content is the pattern and nothing else: a crash needs none of it.
    job.Scratch = true;
    engine::RunList sweep;
    erased = FillOnce(ctx, n, job, host, 0, std::numeric_limits<std::int32_t>::max(), sweep, zeroing);
    // A file this large needs records of its own outside its data; freed
    // with it, they would keep what the file system wrote there. Each is
    // small, so a few short fills over exactly those clusters take them.
    for (int round = 0; round < kMaxSweeps && sweep.Count() > 0 && !s.Errors.CancelRequested; ++round) {
      engine::RunList next;
      for (std::size_t i = 0; i < sweep.Count() && !s.Errors.CancelRequested; ++i) {
        engine::RunList more;
        FillOnce(ctx, n, job, host, sweep.Starts[i], sweep.Lengths[i], more, zeroing);
        for (std::size_t k = 0; k < more.Count(); ++k) next.Add(more.Starts[k], more.Lengths[k]);
      }
      sweep = next;
    }
  } else if (!s.Errors.ErrorOccurred) {
    ErrTrap(s.Errors, "ET", 0);
  }
  // After a stop or an error the builder deleted the file itself.
  if (host.Length(path) >= 0) host.Delete(path);
  // The last barrier makes the delete durable; an erase whose barrier
  // failed did not finish, whatever it wrote.
  const platform::ntctl::NtStatus flushed = volume.Flush();
  if (flushed != platform::ntctl::kOk && !ntfs::StopOnWriteFault(s, n)) {
    SetWriteFault(s.Errors, static_cast<std::int32_t>(flushed), true);
  }
  n.AvoidMftZone = avoidZone;
  engine::RedrawMap(s);
  return erased;
}

std::string EraseFileRequestName(const std::string& driveName) { return std::string(kEraseFileName) + " " + driveName; }

bool RegisterEraseFileDelete(platform::Registry& registry, const std::string& driveName) {
  using platform::RegRoot;
  if (registry.CreateKey(RegRoot::LocalMachine, platform::kFileRenameOperationsKey) != platform::kRegOk) return false;
  const std::vector<std::string> pair = {"\\??\\" + driveName + "\\" + kEraseFileName, ""};
  return registry.SetValue(RegRoot::LocalMachine, platform::kFileRenameOperationsKey, EraseFileRequestName(driveName),
                           platform::RegValue::Multi(pair)) == platform::kRegOk;
}

void WithdrawEraseFileDelete(platform::Registry& registry, const std::string& driveName) {
  registry.DeleteValue(platform::RegRoot::LocalMachine, platform::kFileRenameOperationsKey,
                       EraseFileRequestName(driveName));
}

std::string ErasedMegabytes(std::int64_t clusters, std::int64_t bytesPerCluster) {
  if (bytesPerCluster <= 0) return "0 MB";
  return std::to_string(clusters * bytesPerCluster / (1024 * 1024)) + " MB";
}

namespace {

EraseOutcome Erase9x(platform::BlockDevice& device, char letter, const EraseRequest& request, EngineState& s,
                     platform::Clock& clock) {
  EraseOutcome out;
  out.Path = DrivePath::Fat9x;
  const fat::FatDeviceOptions options = fat::FatDeviceOptionsFor(request.Edition, false, false);
  fat::FatDefragSession session(device, s, clock, nullptr, letter, options);
  if (request.OnDevice) request.OnDevice(session.Device(), session.DriveNumber());
  engine::PassServices services = session.Services();
  engine::VolumeBackend& reader = *services.Backend;
  if (!PassesDefragChecks(s, reader)) {
    if (!CheckFoundNoVolume(s)) {
      out.Refused = true;
      return out;
    }
    // Nothing identified: the identification below says why.
    ClearErrors(s.Errors);
  }
  const std::vector<std::int32_t> chainHeads = ChainHeadsOf(s);
  engine::ResetPassState(s);
  engine::UiOf(s).SetProgressPhase("Erasing free space", "Erased:", "");
  if (!reader.IdentifyVolume(s, true)) {
    out.Unavailable = s.Errors.ErrorText.empty() ? std::string("Invalid media") : s.Errors.ErrorText;
    reader.ReleaseDrive(s);
    return out;
  }
  engine::SizeMapCells(s);
  const std::vector<std::uint8_t> pattern(kEraseBuffer9xBytes, request.Zero ? std::uint8_t{0} : request.Pattern);
  out.ErasedClusters =
      OverwriteFreeClusters(s, session.Client(), reader, pattern, chainHeads, request.Zero ? &device : nullptr);
  out.Completed = !s.Errors.CancelRequested && !s.Errors.ErrorOccurred;
  reader.ReleaseDrive(s);
  return out;
}

// Where cluster numbers lie on the device: NTFS counts them from the
// volume's start; FAT numbers its data area's first cluster 2.
std::optional<ClusterZeroing> ZeroingOf(platform::BlockDevice& device, DrivePath path, const EngineState& s) {
  ClusterZeroing z;
  z.device = &device;
  if (path == DrivePath::Ntfs) {
    if (s.BytesPerCluster <= 0) return std::nullopt;
    z.bytesPerCluster = static_cast<std::uint64_t>(s.BytesPerCluster);
    return z;
  }
  std::vector<std::uint8_t> boot(512);
  if (device.ReadAt(0, boot) != 0) return std::nullopt;
  const auto geometry = ondisk::fat::ParseFatBootSector(boot, device.SizeBytes());
  if (!geometry.ok()) return std::nullopt;
  z.firstCluster = 2;
  z.firstClusterOffset = geometry->ClusterOffset(2);
  z.bytesPerCluster = geometry->bytesPerCluster;
  return z;
}

EraseOutcome EraseNt(platform::BlockDevice& device, char letter, const EraseRequest& request, EngineState& s) {
  EraseOutcome out;
  const platform::VolumeInfo info = platform::ProbeVolume(device);
  out.Path = info.kind == platform::VolumeKind::Ntfs ? DrivePath::Ntfs : DrivePath::FatNt;
  platform::ntctl::NtVolumeOpenResult opened = platform::ntctl::OpenNtVolume(device, true);
  if (!opened.Volume) {
    out.Unavailable = opened.Message.empty() ? std::string("The drive cannot be opened for writing") : opened.Message;
    s.Errors.ErrorText = out.Unavailable;
    ErrTrap(s.Errors, "ET", 0);
    return out;
  }
  platform::ntctl::NtVolumeControl& volume = *opened.Volume;
  ntfs::NtfsState n;
  n.Volume = &volume;
  {
    // The analysis a defragment runs on this path: the MFT scan over the
    // open volume, or the FAT reader beside the FAT control operations.
    fat::DeviceSectorReader sectors(device);
    fat::FatReaderBackend fatReader(sectors);
    ntfs::OpenNtfsVolumeBackend ntfsReader(n, volume);
    engine::VolumeBackend& checks = out.Path == DrivePath::Ntfs ? static_cast<engine::VolumeBackend&>(ntfsReader)
                                                                 : static_cast<engine::VolumeBackend&>(fatReader);
    if (!PassesDefragChecks(s, checks)) {
      if (CheckFoundNoVolume(s)) {
        out.Unavailable = "Invalid media";
        ErrTrap(s.Errors, "ET", 0);
      } else {
        out.Refused = true;
      }
      return out;
    }
    n = ntfs::NtfsState{};
    n.Volume = &volume;
    engine::ResetPassState(s);
  }
  engine::UiOf(s).SetProgressPhase("Erasing free space", "Erased:", "");
  if (out.Path == DrivePath::Ntfs) {
    ntfs::OpenNtfsVolumeBackend backend(n, volume);
    if (!backend.IdentifyVolume(s, true)) {
      out.Unavailable = s.Errors.ErrorText.empty() ? std::string("Invalid media") : s.Errors.ErrorText;
      if (!s.Errors.ErrorOccurred) ErrTrap(s.Errors, "ET", 0);
      return out;
    }
  } else {
    IdentifyFatUnderNt(s, volume);
  }
  engine::SizeMapCells(s);
  const std::string drive = std::string(1, letter) + ":";
  // Registered before the file exists: a crash during the fill leaves a
  // request the machine's next start carries out.
  const bool registered = request.MachineRegistry != nullptr && RegisterEraseFileDelete(*request.MachineRegistry, drive);
  // With zeroing the erase file is written with zeros, then its clusters
  // are given back through the device before it is deleted: a raw image
  // gets holes there (its allocation does not grow), a virtual machine's
  // disk trims them, and whatever copies the image leaves them out.
  const std::vector<std::uint8_t> pattern(kEraseBufferNtBytes, request.Zero ? std::uint8_t{0} : request.Pattern);
  std::optional<ClusterZeroing> zeroing;
  if (request.Zero) {
    zeroing = ZeroingOf(device, out.Path, s);
    if (!zeroing) {
      out.Unavailable = "The volume's clusters cannot be located on " + device.Describe();
      ErrTrap(s.Errors, "ET", 0);
      return out;
    }
  }
  out.ErasedClusters = FillFreeSpaceNt(s, n, volume, pattern, zeroing ? &*zeroing : nullptr);
  ntfs::VolumeFileHost host(volume);
  const bool fileGone = host.Length(s.DriveRoot + kEraseFileName) < 0;
  opened.Volume.reset();
  if (registered && fileGone) WithdrawEraseFileDelete(*request.MachineRegistry, drive);
  out.Completed = fileGone && !s.Errors.CancelRequested && !s.Errors.ErrorOccurred;
  return out;
}

}  // namespace

EraseOutcome EraseDriveFreeSpace(platform::BlockDevice& device, char driveLetter, const EraseRequest& request,
                                 EngineState& s, platform::Clock& clock) {
  const char letter = static_cast<char>(driveLetter >= 'a' && driveLetter <= 'z' ? driveLetter - 'a' + 'A' : driveLetter);
  engine::ResetPassState(s);
  s.DriveName = std::string(1, letter) + ":";
  s.DriveRoot = s.DriveName + "\\";
  s.FullAnalysis = false;
  s.DefragRequested = false;
  EraseOutcome out;
  if (!device.IsWritable()) {
    out.Unavailable = s.DriveName + " the volume is open for reading only.";
    return out;
  }
  if (s.IsWinNT) {
    out = EraseNt(device, letter, request, s);
  } else if (platform::ProbeVolume(device).kind == platform::VolumeKind::Ntfs) {
    out.Unavailable = s.DriveName + " is an NTFS volume, which Windows 95, 98 and Me cannot read.";
    return out;
  } else {
    out = Erase9x(device, letter, request, s, clock);
  }
  if (s.Errors.ErrorOccurred) ErrTrap(s.Errors, "ET", 0);
  engine::UiOf(s).SetProgressValues("", "");
  return out;
}

}  // namespace zarnix::system
