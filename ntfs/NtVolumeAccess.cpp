#include "ntfs/NtVolumeAccess.h"

#include <algorithm>
#include <limits>

#include "engine/IndexCast.h"
#include "engine/MoveFile.h"
#include "engine/SizeClass.h"
#include "engine/VolumePass.h"
#include "infra/ErrorState.h"
#include "infra/LogFile.h"
#include "ntfs/SiblingLibrary.h"
#include "ntfs/WriteFault.h"
#include "platform/ondisk/NtfsRecordLayout.h"
#include "platform/Clock.h"
#include "platform/ondisk/NtfsBootLayout.h"

namespace zarnix::ntfs {

namespace ntctl = platform::ntctl;
namespace boot = ondisk::ntfs::boot;
using engine::EngineState;

namespace {

using zarnix::engine::AsIndex;

bool IsPowerOfTwo(std::int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

void TrapWithText(EngineState& s, const std::string& text, const std::string& tag) {
  if (s.Errors.ErrorText.empty()) s.Errors.ErrorText = text;
  ErrTrap(s.Errors, tag, 0);
}

}  // namespace

bool OpenVolumeHandle(EngineState& s, NtfsState& n, NtVolumeOpener& opener, bool writable,
                      std::unique_ptr<ntctl::NtVolumeControl>& holder) {
  ntctl::NtVolumeOpenResult opened = opener.OpenVolume(s.DriveName, writable);
  holder = std::move(opened.Volume);
  n.Volume = holder.get();
  if (holder == nullptr) {
    if (s.Errors.ErrorText.empty()) s.Errors.ErrorText = opened.Message;
    SetDriveBusy(s.Errors);
    return false;
  }
  return true;
}

bool ReadNtfsVolumeData(EngineState& s, NtfsState& n) {
  if (n.Volume == nullptr) {
    TrapWithText(s, "No volume", "NID");
    return false;
  }
  ntctl::NtfsVolumeData d;
  if (const ntctl::NtStatus st = n.Volume->GetNtfsVolumeData(d); st != ntctl::kOk) {
    SetReadFault(s.Errors, static_cast<std::int32_t>(st));
    ErrTrap(s.Errors, "NID", 0);
    return false;
  }
  // Geometry is checked before any arithmetic with it.
  if (!IsPowerOfTwo(d.BytesPerSector) || d.BytesPerSector < 512 || d.BytesPerSector > 4096 ||
      !IsPowerOfTwo(d.BytesPerCluster) || d.BytesPerCluster < d.BytesPerSector ||
      d.BytesPerCluster > (1 << 21) || d.TotalClusters <= 0 || d.FreeClusters < 0 ||
      d.FreeClusters > d.TotalClusters) {
    TrapWithText(s, "Invalid media", "NID");
    return false;
  }
  if (d.TotalClusters > std::numeric_limits<std::int32_t>::max()) {
    TrapWithText(s, "Volume too large", "NID");
    return false;
  }
  s.BytesPerSector = static_cast<std::int32_t>(d.BytesPerSector);
  s.FatLongsPerSector = s.BytesPerSector / 4;
  s.FatWordsPerSector = s.BytesPerSector / 2;
  s.DirEntriesPerSector = s.BytesPerSector / 32;
  s.BytesPerCluster = static_cast<std::int32_t>(d.BytesPerCluster);
  s.SectorsPerCluster = s.BytesPerCluster / s.BytesPerSector;
  // The size exclusion holds on NTFS as on FAT: its limit is in sectors.
  engine::SetLargeFileLimit(s);
  s.ClusterCount = static_cast<std::int32_t>(d.TotalClusters);
  s.DiskTotalClusters = s.ClusterCount;
  s.FatEntryCount = s.ClusterCount;
  s.LastCluster = s.ClusterCount - 1;
  s.FreeClusters = static_cast<std::int32_t>(d.FreeClusters);
  s.UsedClusters = s.ClusterCount - s.FreeClusters;
  s.MaxFileClusters = std::numeric_limits<std::int32_t>::max() / s.BytesPerCluster;
  // The zone is the half-open range [start, end): end is the first cluster
  // after it, as the file system reports it.
  const std::int64_t zoneStart = std::clamp<std::int64_t>(d.MftZoneStart, 0, s.ClusterCount);
  const std::int64_t zoneEnd = std::clamp<std::int64_t>(d.MftZoneEnd, zoneStart, s.ClusterCount);
  s.MftZoneStart = static_cast<std::int32_t>(zoneStart);
  s.MftZoneEnd = static_cast<std::int32_t>(zoneEnd);
  s.MftZoneLength = s.MftZoneEnd - s.MftZoneStart;

  // The boot sector, into a buffer of the sector size.
  std::vector<std::uint8_t> sector;
  if (!ReadVolumeSectors(s, n, 0, 1, sector)) {
    ErrTrap(s.Errors, "NID", 0);
    return false;
  }
  s.BootSector = sector;
  const std::uint64_t mft = boot::MftLcn::Get(sector);
  if (mft >= static_cast<std::uint64_t>(s.ClusterCount)) {
    TrapWithText(s, "Invalid media", "NID");
    return false;
  }
  n.MftStartCluster = static_cast<std::int32_t>(mft);
  // Record size in bytes: the volume data's figure, which the boot sector's
  // signed code (2^-n bytes, or n clusters) must agree with.
  const std::uint64_t fromBootWide = ondisk::ntfs::RecordSizeBytes(boot::ClustersPerFileRecord::Get(sector),
                                                                   d.BytesPerCluster);
  const auto fromBoot = static_cast<std::uint32_t>(fromBootWide > 65536 ? 0 : fromBootWide);
  const std::uint32_t recordBytes = d.BytesPerFileRecordSegment != 0 ? d.BytesPerFileRecordSegment : fromBoot;
  if (recordBytes < 512 || recordBytes > 65536 || !IsPowerOfTwo(recordBytes) ||
      (fromBoot != 0 && fromBoot != recordBytes)) {
    TrapWithText(s, "Invalid media", "NID");
    return false;
  }
  n.RecordBytes = static_cast<std::int32_t>(recordBytes);
  n.RecordSectors = n.RecordBytes / s.BytesPerSector;
  if (n.MftTuneupMode) {
    s.MftZoneStart = n.MftStartCluster;
    s.MftZoneEnd = static_cast<std::int32_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(n.MftStartCluster) + s.MftZoneLength, s.ClusterCount));
    s.MftZoneLength = s.MftZoneEnd - s.MftZoneStart;
  }
  return true;
}

bool ReadVolumeSectors(EngineState& s, NtfsState& n, std::int64_t firstSector, std::int64_t sectorCount,
                       std::vector<std::uint8_t>& out) {
  out.clear();
  if (n.Volume == nullptr || firstSector < 0 || sectorCount <= 0 || s.BytesPerSector <= 0) {
    SetReadFault(s.Errors, static_cast<std::int32_t>(ntctl::kErrInvalidParameter));
    return false;
  }
  const std::int64_t bytes = sectorCount * s.BytesPerSector;
  if (bytes > (std::int64_t{1} << 31)) {
    SetReadFault(s.Errors, static_cast<std::int32_t>(ntctl::kErrInvalidParameter));
    return false;
  }
  out.assign(AsIndex(bytes), 0);
  const ntctl::NtStatus st = n.Volume->ReadSectors(static_cast<std::uint64_t>(firstSector), out);
  if (st != ntctl::kOk) {
    out.clear();
    // A read that had to finish waiting moves first fails with their write fault.
    if (!StopOnWriteFault(s, n)) SetReadFault(s.Errors, static_cast<std::int32_t>(st));
    return false;
  }
  return true;
}

bool ReadFileRecord(EngineState& s, NtfsState& n, std::int64_t recordNumber, std::vector<std::uint8_t>& record) {
  record.clear();
  if (n.Volume == nullptr || recordNumber < 0) return false;
  std::uint64_t got = 0;
  const ntctl::NtStatus st = n.Volume->GetFileRecord(static_cast<std::uint64_t>(recordNumber), got, record);
  if (st != ntctl::kOk && StopOnWriteFault(s, n)) {
    record.clear();
    return false;
  }
  if (st == ntctl::kErrIoDevice) {
    SetReadFault(s.Errors, static_cast<std::int32_t>(st));
    ErrTrap(s.Errors, "LFB", 0);
    return false;
  }
  // The file system hands back the nearest record in use at or below the
  // number asked for; anything but the record asked for is no answer.
  if (st != ntctl::kOk || got != static_cast<std::uint64_t>(recordNumber)) {
    record.clear();
    return false;
  }
  if (record.size() > static_cast<std::size_t>(n.RecordBytes)) {
    record.clear();
    engine::ReportStructureError(s, "Ovfl", "LFB");
    return false;
  }
  return true;
}

std::unique_ptr<ntctl::NtFile> OpenVolumeFile(NtfsState& n, const std::string& path, std::uint32_t access) {
  if (n.Volume == nullptr) return nullptr;
  std::string inVolume = path;
  // "E:\..." names a file on this volume; the drive part is the volume's.
  if (inVolume.size() >= 2 && inVolume[1] == ':') inVolume = inVolume.substr(2);
  std::unique_ptr<ntctl::NtFile> f;
  if (n.Volume->OpenFile(inVolume.empty() ? "\\" : inVolume, access, f) != ntctl::kOk) return nullptr;
  return f;
}

std::unique_ptr<ntctl::NtFile> OpenFileByIndex(EngineState& s, NtfsState& n, std::int32_t fileIndex,
                                               std::string& path, std::uint32_t access) {
  path.clear();
  if (fileIndex < 0 || fileIndex > s.FileTableCount || AsIndex(fileIndex) >= s.FileTable.size()) {
    ErrTrap(s.Errors, "OFB", 0);
    return nullptr;
  }
  path = fileIndex == 0 ? s.DriveRoot : engine::FilePathOf(s, fileIndex);
  if (path.empty()) {
    ErrTrap(s.Errors, "OFB", 0);
    return nullptr;
  }
  if (auto byRecord = OpenByRecord(s, n, fileIndex, access)) return byRecord;
  return OpenVolumeFile(n, path, access);
}

std::unique_ptr<ntctl::NtFile> OpenByRecord(const EngineState& s, NtfsState& n, std::int32_t fileIndex,
                                            std::uint32_t access) {
  // On NTFS the analysis knows each file's record: opening by it spares the
  // walk down the folders' indexes that a path takes. Whatever the record
  // holds now is checked against the entry by the callers (its runs).
  if (!s.IsNtfs || n.Volume == nullptr || fileIndex <= 0 || AsIndex(fileIndex) >= s.FileRecordNumbers.size()) {
    return nullptr;
  }
  const std::int64_t record = s.FileRecordNumbers[AsIndex(fileIndex)];
  if (record < static_cast<std::int64_t>(ondisk::ntfs::kFirstUserRecord)) return nullptr;
  std::unique_ptr<ntctl::NtFile> f;
  if (n.Volume->OpenFileById(static_cast<std::uint64_t>(record), access, f) != ntctl::kOk) return nullptr;
  return f;
}

std::uint32_t MoveAccessFor(const EngineState& s, std::int32_t fileIndex) {
  if (s.IsNtfs && !s.IsWinXP && fileIndex >= 0 && AsIndex(fileIndex) < s.FileTable.size() &&
      (s.File(fileIndex).Flags & engine::Encrypted) != 0 &&
      (s.File(fileIndex).Flags & engine::PagingFile) != engine::PagingFile) {
    return ntctl::kAccessReadData;
  }
  return ntctl::kAccessReadAttributes;
}

std::uint32_t QueryRuns(NtfsState& n, ntctl::NtFile& file, ntctl::RetrievalPointers& pointers,
                        std::uint32_t& extentCount) {
  // One output buffer bounds a query: 16 bytes per extent after a 16-byte header.
  const std::size_t maxExtents = static_cast<std::size_t>(std::max(1, (n.IoBufferBytes - 16) / 16));
  return GetPairs(*n.Volume, file, maxExtents, pointers, extentCount);
}

std::int64_t GetFileRuns(EngineState& s, NtfsState& n, std::int32_t fileIndex, const std::string& path,
                         ntctl::NtFile& file, engine::RunList& runs, std::vector<std::int64_t>& vcns,
                         std::int64_t& vcnCount) {
  runs.Clear();
  vcns.clear();
  vcnCount = 0;
  platform::Clock& clock = engine::ClockOf(s);
  for (int attempt = 1;; ++attempt) {
    ntctl::RetrievalPointers pointers;
    std::uint32_t count = 0;
    const std::uint32_t code = QueryRuns(n, file, pointers, count);
    // A query that had to finish waiting moves first fails with their write
    // fault, which says nothing about this file.
    if (code != ntctl::kOk && StopOnWriteFault(s, n)) return 0;
    if (code == ntctl::kOk && count > 0) {
      const std::int32_t offset = ClusterOffset(s);
      const std::int64_t total = NTFS_Fragments(pointers, runs.Lengths, runs.Starts, vcns, count, vcnCount);
      runs.Lengths.resize(count);
      runs.Starts.resize(count);
      vcns.resize(count);
      for (std::size_t i = 0; i < runs.Count(); ++i) {
        const std::int64_t start = static_cast<std::int64_t>(runs.Starts[i]) + offset;
        if (start + runs.Lengths[i] > s.FatEntryCount) {
          engine::ReportStructureError(s, "Allocation error", "DF");
          break;
        }
        runs.Starts[i] = static_cast<std::int32_t>(start);
      }
      return total;
    }
    if (code == ntctl::kErrHandleEof) {
      // The data lies inside the MFT record: no runs, and no error.
      return 0;
    }
    if (code == ntctl::kErrInvalidParameter) {
      if (attempt >= 5) {
        s.Errors.ErrorText = "Inv parm";
        ErrTrap(s.Errors, "DF", 0);
        return 0;
      }
      // Pause a second, keeping the window alive and honouring a cancel.
      for (int slice = 0; slice < 4; ++slice) {
        engine::UiOf(s).ServiceUi();
        if (s.Errors.CancelRequested) return 0;
        clock.SleepMs(250);
      }
      continue;
    }
    if (fileIndex != 0) {
      if (code != ntctl::kOk && n.Log != nullptr) {
        WriteNonFatalRecord(*n.Log, static_cast<std::int32_t>(code), path);
      }
      UpdateEntryFromRuns(s, fileIndex, 0, runs);
      s.File(fileIndex).Flags |= engine::KeepInPlace;
    }
    return 0;
  }
}

std::int64_t OpenAndGetFileRuns(EngineState& s, NtfsState& n, std::int32_t fileIndex, const std::string& path,
                                engine::RunList& runs) {
  runs.Clear();
  auto file = OpenByRecord(s, n, fileIndex, MoveAccessFor(s, fileIndex));
  if (!file) file = OpenVolumeFile(n, path, MoveAccessFor(s, fileIndex));
  if (!file) return 0;
  std::vector<std::int64_t> vcns;
  std::int64_t vcnCount = 0;
  return GetFileRuns(s, n, fileIndex, path, *file, runs, vcns, vcnCount);
}

void UpdateEntryFromRuns(EngineState& s, std::int32_t fileIndex, std::int64_t totalClusters,
                         const engine::RunList& runs) {
  if (fileIndex < 0 || AsIndex(fileIndex) >= s.FileTable.size()) return;
  engine::FileEntry& e = s.File(fileIndex);
  std::int32_t first = 0;
  if (runs.Count() > 0) {
    first = runs.Starts[0];
  } else {
    e.Flags = (e.Flags & ~engine::Excluded) | engine::KeepInPlace;
  }
  const std::int64_t sectors = totalClusters * s.SectorsPerCluster;
  const auto size =
      static_cast<std::int32_t>(std::min<std::int64_t>(sectors, std::numeric_limits<std::int32_t>::max()));
  // While the move phases keep the table, the file's place in its size
  // class (ordered by first cluster) follows the new start and size; a file
  // that had no first cluster is in no class, and the start lists are
  // rebuilt by every packing round.
  const bool maintained = s.MovePhaseActive;
  const bool reclass = maintained && (first != e.FirstCluster || size != e.SizeSectors) && e.FirstCluster != 0 &&
                       engine::RemoveAndReinsert(s, fileIndex, true, false);
  e.FirstCluster = first;
  e.SizeSectors = size;
  if (reclass) engine::RemoveAndReinsert(s, fileIndex, false, true);
  if ((e.Flags & engine::Unmovable) != 0) return;
  const std::int32_t delta =
      (e.Flags & engine::Fragmented) != 0 && runs.Count() <= 1 ? -1 : (e.Flags & engine::Fragmented) == 0 && runs.Count() > 1 ? 1 : 0;
  if (delta == 0) return;
  if (delta < 0) {
    e.Flags &= ~engine::Fragmented;
  } else {
    e.Flags |= engine::Fragmented;
  }
  if (maintained) {
    // The move phases count what is left to do in FragmentedLeft.
    engine::UpdateFragCounters(s, e.Flags, delta, engine::ClustersOf(s, fileIndex));
  } else {
    s.FragmentedCount = std::max(s.FragmentedCount + delta, 0);
  }
}

bool MoveClusters(EngineState& s, NtfsState& n, ntctl::NtFile& file, std::int32_t targetCluster,
                  std::int64_t startVcn, std::int32_t clusterCount) {
  // Cleared on every return path, including the early ones.
  struct InProgress {
    bool& flag;
    explicit InProgress(bool& f) : flag(f) { flag = true; }
    ~InProgress() { flag = false; }
  } inProgress(n.MoveInProgress);
  if (n.Volume == nullptr || clusterCount <= 0) return false;
  const std::int64_t lcn = static_cast<std::int64_t>(targetCluster) - ClusterOffset(s);
  if (lcn < 0) return false;
  const bool moved = n.Volume->MoveFile(file, startVcn, lcn, static_cast<std::uint32_t>(clusterCount)) == ntctl::kOk;
  // The move may stand and still have met a failed barrier (its own or a
  // waiting move's): the pass stops either way.
  StopOnWriteFault(s, n);
  return moved;
}

bool SetUncompressed(NtfsState& n, ntctl::NtFile& file) {
  return n.Volume != nullptr && n.Volume->SetCompression(file, 0) == ntctl::kOk;
}

}  // namespace zarnix::ntfs
