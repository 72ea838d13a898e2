// The FAT mover's claim: the file's entry checked against what the
// analysis saw (still the same file, size and first cluster, not opened
// by another program meanwhile), the target checked free in the FAT on
// disk, then linked as a chain in the kept table and staged for every
// FAT copy. A file that fails the check is kept in place.
#include "fat/FatMover.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/MoveFile.h"
#include "engine/IndexCast.h"
#include "platform/ondisk/FatLayout.h"

namespace zarnix::fat {

namespace od = ondisk::fat;
using engine::FileEntry;

namespace {

using engine::AsIndex;

}  // namespace

bool FatMover::WriteFatRange(std::int32_t start, std::int32_t length) {
  return StageFatRange(start, length) && Durable();
}

bool FatMover::StageFatRange(std::int32_t start, std::int32_t length) {
  bool ok = begun_ && length > 0 && start >= 2 &&
            static_cast<std::int64_t>(start) + length - 1 <= s_.LastCluster;
  if (ok) {
    const std::uint32_t w = FatWidth();
    if (w == 12) {
      // Entries 0 and 1 (media byte, reserved) stay as the disk has them.
      for (std::int32_t n = 2; n <= s_.LastCluster; ++n) StoreEntry(n);
      HoldFatSectors(0, static_cast<std::uint32_t>(s_.FatSectors));
    } else {
      for (std::int64_t n = start; n < static_cast<std::int64_t>(start) + length; ++n) StoreEntry(static_cast<std::int32_t>(n));
      const std::uint64_t perSector = static_cast<std::uint64_t>(s_.BytesPerSector) / (w / 8);
      const std::uint64_t first = static_cast<std::uint64_t>(start) / perSector;
      const std::uint64_t last = (static_cast<std::uint64_t>(start) + static_cast<std::uint64_t>(length) - 1) / perSector;
      HoldFatSectors(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last - first + 1));
    }
  }
  if (!ok) engine::ReportStructureError(s_, "", "SSMF");
  return ok;
}

bool FatMover::TargetFreeOnDisk(std::int32_t start, std::int32_t length) {
  if (length <= 0 || start < 2 || static_cast<std::int64_t>(start) + length - 1 > s_.LastCluster) return false;
  if (FatCopyCurrent()) {
    // The kept table is the disk's (with our own held claims, which count
    // as taken): no read needed.
    bool allFree = true;
    for (std::int64_t n = start; n < static_cast<std::int64_t>(start) + length; ++n) {
      const std::uint32_t v = DiskEntry(fatBytes_, static_cast<std::int32_t>(n));
      if (v != 0) {
        allFree = false;
        s_.FatTable[AsIndex(n)] = static_cast<std::int32_t>(v);
      }
    }
    return allFree;
  }
  const std::uint64_t bps = static_cast<std::uint64_t>(s_.BytesPerSector);
  const std::uint32_t w = FatWidth();
  const std::uint64_t endEntry = static_cast<std::uint64_t>(start) + static_cast<std::uint64_t>(length);
  const std::uint64_t lo = w == 12 ? static_cast<std::uint64_t>(start) * 3 / 2 : static_cast<std::uint64_t>(start) * (w / 8);
  const std::uint64_t hi = w == 12 ? endEntry * 3 / 2 + 2 : endEntry * (w / 8);
  const std::uint64_t first = lo / bps;
  const std::uint64_t last = std::min<std::uint64_t>((hi - 1) / bps, static_cast<std::uint64_t>(s_.FatSectors) - 1);
  std::vector<std::uint8_t> part(AsIndex(static_cast<std::int64_t>((last - first + 1) * bps)));
  if (!io_.ReadSectors(static_cast<std::uint32_t>(static_cast<std::uint64_t>(s_.ReservedSectors) + first), part,
                       static_cast<std::uint32_t>(last - first + 1))) {
    return false;
  }
  // FAT16/32 entries never straddle a sector, so the part read decodes as a
  // table of its own from the entry at its first byte; a FAT12 table is
  // small enough to decode against a view that starts at byte 0 (building
  // such a view of a FAT32 table for every move cost more than the moves'
  // own bookkeeping).
  std::vector<std::uint8_t> view;
  std::uint64_t skipped = 0;  // entries before the part read
  if (w == 12) {
    view.assign(AsIndex(static_cast<std::int64_t>(first * bps)), 0);
    view.insert(view.end(), part.begin(), part.end());
  } else {
    skipped = first * bps / (w / 8);
    view.swap(part);
  }
  bool allFree = true;
  for (std::uint64_t n = static_cast<std::uint64_t>(start); n < endEntry; ++n) {
    const std::uint32_t v = DiskEntry(view, static_cast<std::int32_t>(n - skipped));
    if (v != 0) {
      allFree = false;
      // Another program took it: the table learns so the free list is right.
      s_.FatTable[AsIndex(static_cast<std::int64_t>(n))] = static_cast<std::int32_t>(v);
    }
  }
  return allFree;
}

bool FatMover::ClaimTargetRun(std::int32_t length, std::int32_t start) {
  if (length <= 0 || start < 2 || static_cast<std::int64_t>(start) + length - 1 > s_.LastCluster) return false;
  // Every entry is checked before any is linked, so a failed claim changes nothing.
  for (std::int64_t c = start; c < static_cast<std::int64_t>(start) + length; ++c) {
    if (!engine::IsFreeFatValue(s_.FatTable[AsIndex(c)])) return false;
  }
  for (std::int64_t c = start; c < static_cast<std::int64_t>(start) + length; ++c) {
    const std::int32_t top = static_cast<std::int32_t>(static_cast<std::uint32_t>(s_.FatTable[AsIndex(c)]) & 0xF0000000u);
    const bool last = c == static_cast<std::int64_t>(start) + length - 1;
    s_.FatTable[AsIndex(c)] = last ? (top | engine::kFatValueMask) : (top | static_cast<std::int32_t>(c + 1));
  }
  return true;
}

void FatMover::GiveUp(std::int32_t file, const std::string& name) {
  const FileEntry& f = s_.FileTable[AsIndex(file)];
  // A deleted or empty name keeps the path empty: such files are not listed.
  const bool listable = !name.empty() && static_cast<std::uint8_t>(name[0]) != 0xE5 && name[0] != 0;
  const std::string path =
      listable ? engine::FolderPath(s_, engine::ParentFolderOf(f.Flags)) + "\\" + name : std::string();
  engine::MarkKeepInPlace(s_, file, path);
}

bool FatMover::CheckTargetEntry(std::int32_t file, std::span<const std::uint8_t> entries, std::int32_t index,
                                const std::string& name, std::int32_t clusters) {
  FileEntry& f = s_.FileTable[AsIndex(file)];
  if (name.empty() || static_cast<std::uint8_t>(name[0]) == 0xE5 || name[0] == 0) {
    // Files were deleted or created since the analysis: the files after
    // this one are checked against the open-file list as it is now.
    if (lock_) {
      lock_->state.OpenFilesStale = true;
      if (lock_->HeldLocked()) lock_->EnumerateOpenFiles();
    }
    GiveUp(file, name);
    return false;
  }
  if (f.FirstCluster == 0) return true;
  const std::string path = engine::FolderShortPath(s_, engine::ParentFolderOf(f.Flags)) + "\\" + name;
  if (lock_) {
    // The registry files are in use whenever any program holds them.
    const bool registryFile = file != 0 && (file == s_.SystemDatIndex || file == s_.UserDatIndex);
    if (registryFile && lock_->OpenFileType(path, name) != 0) {
      GiveUp(file, name);
      return false;
    }
    if (lock_->state.OpenFilesStale || lock_->OpenFileListBuilds() != openListBuildsAtAnalysis_) {
      const std::int16_t type = lock_->OpenFileType(path, name);
      if (type == 2) {
        f.Flags |= engine::OpenFile;
      } else if (type != 0) {
        GiveUp(file, name);
        return false;
      } else {
        f.Flags &= ~engine::OpenFile;
      }
    }
  }
  const std::uint64_t off = static_cast<std::uint64_t>(index % s_.DirEntriesPerSector) * kDirEntryBytes;
  if (index < 0 || off + kDirEntryBytes > entries.size()) {
    GiveUp(file, name);
    return false;
  }
  auto entry = entries.subspan(AsIndex(static_cast<std::int64_t>(off)), kDirEntryBytes);
  std::int64_t first = od::dirent::FirstClusterLow::Get(entry);
  if (s_.IsFat32) first += static_cast<std::int64_t>(od::dirent::FirstClusterHigh::Get(entry)) * 65536;
  const std::int64_t bps = s_.BytesPerSector;
  const std::int64_t sizeSectors = (static_cast<std::int64_t>(od::dirent::FileSize::Get(entry)) + bps - 1) / bps;
  const bool isFolder = (f.Flags & engine::Folder) != 0;
  // A folder's entry has no length; a file's must still be the length seen
  // at analysis, or the copy would miss or invent data.
  const bool sameSize = isFolder || sizeSectors == f.SizeSectors;
  if (first == f.FirstCluster && engine::ClustersOf(s_, file) == clusters && sameSize) return true;
  if (first != f.FirstCluster) f.FirstCluster = static_cast<std::int32_t>(first);
  if (!isFolder) f.SizeSectors = static_cast<std::int32_t>(std::min<std::int64_t>(sizeSectors, engine::kMaxInt32));
  GiveUp(file, name);
  return false;
}

}  // namespace zarnix::fat
