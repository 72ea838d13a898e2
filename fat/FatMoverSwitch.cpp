// The FAT mover's switch: the directory entry that names the file's
// first cluster pointed at the copy, a moved folder's "." and its
// subfolders' ".." with it, and a root-folder file's entry by name. The
// directory sectors are read through the kept copies and, while a group's
// switches are made, held and written out together in sector order.
#include "fat/FatMover.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/MoveFile.h"
#include "engine/IndexCast.h"
#include "fat/FatReader.h"
#include "platform/ondisk/FatLayout.h"

namespace zarnix::fat {

namespace od = ondisk::fat;
using engine::FileEntry;
using engine::RunList;

namespace {

using engine::AsIndex;

// Compares the padded 11-byte name and also requires the directory attribute, so a plain file
// named like "." or ".." is not taken for one.
bool IsDotEntry(std::span<const std::uint8_t> entry, const char* name11) {
  const std::string name = od::dirent::Name::GetString(entry);
  return name == name11 && (od::dirent::Attributes::Get(entry) & od::dirent::kAttrDirectory) != 0;
}

}  // namespace

bool FatMover::SectorCopiesUsable() {
  // Kept sectors are the disk's while the write lock is held and nobody
  // else wrote since they were read (as for the kept table); straight
  // over a device nobody reports other writers, so nothing is kept.
  if (lock_ == nullptr || !lock_->HeldLocked()) return false;
  // copiesAt_ is the foreign-write count at which the copies were last known to match the disk;
  // any other count means another program may have written, so every copy goes and the new count
  // is taken.
  if (ForeignWrites() != copiesAt_) {
    sectorCopies_.Clear();
    copiesAt_ = ForeignWrites();
  }
  return true;
}

// Looks first in the held switches, since a sector staged during a group is newer than the disk,
// then in the kept copies, and only then reads the device. A held copy of another size is passed
// over.
bool FatMover::ReadDirSector(std::uint32_t sector, std::span<std::uint8_t> out) {
  const auto held = heldDir_.find(sector);
  if (held != heldDir_.end() && held->second.size() == out.size()) {
    std::copy(held->second.begin(), held->second.end(), out.begin());
    return true;
  }
  // Decided once, so the same answer governs both the lookup and keeping what the device returns.
  const bool usable = SectorCopiesUsable();
  if (usable && sectorCopies_.Find(sector, out)) return true;
  if (!io_.ReadSectors(sector, out, 1)) return false;
  if (usable) sectorCopies_.Keep(sector, out);
  return true;
}

bool FatMover::WriteDirSector(std::uint32_t sector, std::span<const std::uint8_t> bytes) {
  // Outside a group the sector goes straight to the device. While holding, only its first
  // BytesPerSector bytes are stored, replacing any earlier held version of that sector, and
  // unsynced_ is set as for a write.
  if (!holdingDir_) return WriteThrough(sector, bytes, 1, kKindDirectory);
  if (bytes.size() < AsIndex(s_.BytesPerSector)) return false;
  heldDir_[sector].assign(bytes.begin(), bytes.begin() + s_.BytesPerSector);
  unsynced_ = true;
  return true;
}

// Writes the held sectors in ascending order, merging neighbours into one write of at most
// kMaxDirRunBytes; e.g. held 100, 101 and 105 give a write of 100 to 101 and one of 105. It
// returns the first sector of the run that failed, so every held sector below it went out, or
// kAllWritten. The held map is emptied first, so nothing stays held after a failure.
std::uint64_t FatMover::WriteOutHeldDir() {
  std::map<std::uint32_t, std::vector<std::uint8_t>> held;
  held.swap(heldDir_);
  const std::size_t bps = AsIndex(s_.BytesPerSector);
  std::vector<std::uint8_t> run;
  for (auto it = held.begin(); it != held.end();) {
    // Sectors one after another go out as one write.
    const std::uint32_t first = it->first;
    std::uint32_t count = 0;
    run.clear();
    while (it != held.end() && static_cast<std::uint64_t>(it->first) == static_cast<std::uint64_t>(first) + count &&
           run.size() + bps <= kMaxDirRunBytes) {
      run.insert(run.end(), it->second.begin(), it->second.end());
      ++count;
      ++it;
    }
    if (!WriteThrough(first, run, count, kKindDirectory)) return first;
  }
  return kAllWritten;
}

// Stages the change and then passes a barrier, so on true the new cluster is durable. A failed
// barrier is reported here; a failed stage has reported itself already.
bool FatMover::SetEntryCluster(std::int32_t oldCluster, std::int32_t newCluster, std::span<std::uint8_t> entries,
                               std::int32_t index, std::uint32_t sector) {
  if (!StageEntryCluster(oldCluster, newCluster, entries, index, sector)) return false;
  if (Durable()) return true;
  engine::ReportStructureError(s_, "Invalid fixup", "FUS");
  return false;
}

bool FatMover::StageEntryCluster(std::int32_t oldCluster, std::int32_t newCluster, std::span<std::uint8_t> entries,
                                 std::int32_t index, std::uint32_t sector) {
  // E.g. index 37 with 16 entries per sector is entry 5 of its sector, at byte 5 * kDirEntryBytes.
  const std::uint64_t off = static_cast<std::uint64_t>(index % s_.DirEntriesPerSector) * kDirEntryBytes;
  bool ok = index >= 0 && off + kDirEntryBytes <= entries.size();
  if (ok) {
    auto entry = entries.subspan(AsIndex(static_cast<std::int64_t>(off)), kDirEntryBytes);
    const std::uint32_t old = static_cast<std::uint32_t>(oldCluster);
    // The entry must still name the old cluster, the high half compared on FAT32 only, so an entry
    // that changed since it was located is left untouched and reported.
    ok = od::dirent::FirstClusterLow::Get(entry) == (old & 0xFFFF) &&
         (!s_.IsFat32 || od::dirent::FirstClusterHigh::Get(entry) == (old >> 16));
    if (ok) {
      const std::uint32_t nw = static_cast<std::uint32_t>(newCluster);
      od::dirent::FirstClusterLow::Set(entry, static_cast<std::uint16_t>(nw & 0xFFFF));
      if (s_.IsFat32) od::dirent::FirstClusterHigh::Set(entry, static_cast<std::uint16_t>(nw >> 16));
      ok = WriteDirSector(sector, entries);
    }
  }
  if (!ok) engine::ReportStructureError(s_, "Invalid fixup", "FUS");
  return ok;
}

bool FatMover::SetDotEntries(std::int32_t cluster, std::int32_t parent) {
  if (!StageDotEntries(cluster, parent)) return false;
  if (Durable()) return true;
  engine::ReportStructureError(s_, "", "FFD");
  return false;
}

// Reads the first sector of the folder's cluster, which must hold "." and ".." as its first two
// entries, points "." at the cluster itself and ".." at parent, then writes the sector through or
// holds it like any directory sector. A parent of 0 is written as 0.
bool FatMover::StageDotEntries(std::int32_t cluster, std::int32_t parent) {
  std::vector<std::uint8_t> sector(AsIndex(s_.BytesPerSector));
  bool ok = cluster >= 2 && cluster <= s_.LastCluster;
  // An out-of-range cluster skips the read and ends in the FFD report below.
  const std::uint32_t where = ok ? static_cast<std::uint32_t>(ClusterSector(cluster)) : 0;
  ok = ok && ReadDirSector(where, sector);
  if (ok) {
    auto dot = std::span<std::uint8_t>(sector).first(kDirEntryBytes);
    auto dotdot = std::span<std::uint8_t>(sector).subspan(kDirEntryBytes, kDirEntryBytes);
    // Only a sector that really starts a folder is rewritten.
    ok = IsDotEntry(dot, ".          ") && IsDotEntry(dotdot, "..         ");
    if (ok) {
      const auto c = static_cast<std::uint32_t>(cluster);
      const auto p = static_cast<std::uint32_t>(parent);
      od::dirent::FirstClusterLow::Set(dot, static_cast<std::uint16_t>(c & 0xFFFF));
      od::dirent::FirstClusterLow::Set(dotdot, static_cast<std::uint16_t>(p & 0xFFFF));
      if (s_.IsFat32) {
        od::dirent::FirstClusterHigh::Set(dot, static_cast<std::uint16_t>(c >> 16));
        od::dirent::FirstClusterHigh::Set(dotdot, static_cast<std::uint16_t>(p >> 16));
      }
      ok = WriteDirSector(where, sector);
    }
  }
  if (!ok) engine::ReportStructureError(s_, "", "FFD");
  return ok;
}

// Counts folder links from the file upward until a parent folder number is 0 or out of range; e.g.
// a file inside folder A, where A's own parent number is 0, has depth 1. The group uses this to
// switch outer folders before inner ones.
std::int32_t FatMover::FolderDepth(std::int32_t file) const {
  std::int32_t depth = 0;
  std::int32_t folder = engine::ParentFolderOf(s_.FileTable[AsIndex(file)].Flags);
  // Bounded by the table: a damaged parent chain cannot loop forever.
  while (folder > 0 && folder <= s_.FolderTableCount && depth <= s_.FolderTableCount) {
    ++depth;
    const std::int32_t parentFile = s_.FolderTable[AsIndex(folder)].FileIndex;
    if (parentFile <= 0 || parentFile > s_.FileTableCount) break;
    folder = engine::ParentFolderOf(s_.FileTable[AsIndex(parentFile)].Flags);
  }
  return depth;
}

// The first cluster of the folder holding the file, or 0 when the parent folder number or that
// folder's file index is out of range.
std::int32_t FatMover::ParentClusterOf(std::int32_t file) const {
  const std::int32_t parent = engine::ParentFolderOf(s_.FileTable[AsIndex(file)].Flags);
  if (parent <= 0 || parent > s_.FolderTableCount) return 0;
  const std::int32_t parentFile = s_.FolderTable[AsIndex(parent)].FileIndex;
  if (parentFile <= 0 || parentFile > s_.FileTableCount) return 0;
  return s_.FileTable[AsIndex(parentFile)].FirstCluster;
}

// Rewrites the moved folder's "." and ".." in its new cluster, then each subfolder's "..", and
// passes a barrier only when every stage succeeded, stopping at the first failure.
bool FatMover::FixFolderLinks(std::int32_t file, std::int32_t newCluster) {
  return StageDotEntries(newCluster, ParentClusterOf(file)) && StageChildDotDots(file, newCluster) && Durable();
}

void FatMover::IndexSubfolders() {
  // Which folder sits in which other: a pass moves clusters, never an
  // entry from one folder to another, so this holds for the mover's life
  // (rebuilt should the tables grow).
  if (indexedFiles_ == s_.FileTableCount && indexedFolders_ == s_.FolderTableCount) return;
  indexedFiles_ = s_.FileTableCount;
  indexedFolders_ = s_.FolderTableCount;
  // Both are sized count + 1 because table numbers start at 1: folderNumberOf_ gives a file's
  // folder number, -1 for no folder, and subfolders_ lists, per folder number, the folder files
  // directly inside it.
  folderNumberOf_.assign(AsIndex(static_cast<std::int64_t>(s_.FileTableCount) + 1), -1);
  subfolders_.assign(AsIndex(static_cast<std::int64_t>(s_.FolderTableCount) + 1), {});
  for (std::int32_t k = s_.FolderTableCount; k >= 1; --k) {  // the first of duplicates wins
    const std::int32_t f = s_.FolderTable[AsIndex(k)].FileIndex;
    if (f >= 1 && f <= s_.FileTableCount) folderNumberOf_[AsIndex(f)] = k;
  }
  for (std::int32_t i = 1; i <= s_.FileTableCount; ++i) {
    const FileEntry& child = s_.FileTable[AsIndex(i)];
    const std::int32_t parent = engine::ParentFolderOf(child.Flags);
    if ((child.Flags & engine::Folder) == 0 || parent < 1 || parent > s_.FolderTableCount) continue;
    subfolders_[AsIndex(parent)].push_back(i);
  }
}

bool FatMover::StageChildDotDots(std::int32_t file, std::int32_t newCluster, std::vector<std::uint32_t>* sectors) {
  // The moved folder's number, then its subfolders by that number: they
  // need not stand next to the folder in the table.
  IndexSubfolders();
  // A file outside the table, or one that no folder entry names, has no subfolders to fix, which
  // counts as success.
  if (file < 1 || file > s_.FileTableCount) return true;
  const std::int32_t folder = folderNumberOf_[AsIndex(file)];
  if (folder < 0) return true;
  for (const std::int32_t i : subfolders_[AsIndex(folder)]) {
    const FileEntry& child = s_.FileTable[AsIndex(i)];
    // A subfolder with no first cluster has no "." sector to rewrite, and the folder itself is
    // skipped should it appear among its own subfolders.
    if (i == file || child.FirstCluster == 0) continue;
    // Recorded before staging, so the caller learns of the sector even when staging then fails.
    if (sectors) sectors->push_back(static_cast<std::uint32_t>(ClusterSector(child.FirstCluster)));
    if (!StageDotEntries(child.FirstCluster, newCluster)) return false;
  }
  return true;
}

bool FatMover::LocateEntry(std::int32_t file, std::uint32_t& sector) {
  const FileEntry& f = s_.FileTable[AsIndex(file)];
  return LocateEntryIn(engine::ParentFolderOf(f.Flags), f.DirEntryIndex, sector);
}

// Maps an entry index within a folder to a sector: the fixed root area on FAT12/16, otherwise by
// following index / perCluster links in the kept table. E.g. 16 entries per sector and 4 sectors
// per cluster give 64 per cluster, so index 130 lies two links past the first cluster, in sector
// (130 % 64) / 16 = 0 of that cluster.
bool FatMover::LocateEntryIn(std::int32_t parent, std::int64_t index, std::uint32_t& sector) {
  const std::int64_t perSector = s_.DirEntriesPerSector;
  if (index < 0 || perSector <= 0) return false;
  // Parent 0 is the root folder; on FAT32 its chain starts at RootCluster and is walked like any
  // other folder's.
  if (parent == 0 && !s_.IsFat32) {
    if (index >= s_.RootEntryCount) return false;
    sector = static_cast<std::uint32_t>(s_.RootDirSector + index / perSector);
    return true;
  }
  std::int32_t first = s_.RootCluster;
  if (parent != 0) {
    if (parent > s_.FolderTableCount) return false;
    const std::int32_t folderFile = s_.FolderTable[AsIndex(parent)].FileIndex;
    if (folderFile <= 0 || folderFile > s_.FileTableCount) return false;
    first = s_.FileTable[AsIndex(folderFile)].FirstCluster;
  }
  const std::int64_t perCluster = perSector * s_.SectorsPerCluster;
  std::int64_t hops = index / perCluster;
  std::int64_t c = first;
  while (hops-- > 0) {
    // Each link checks the current cluster before reading its table entry, so a chain that ends or
    // breaks early fails the lookup instead of indexing outside the table.
    if (c < 2 || c > s_.LastCluster) return false;
    c = engine::FatValue(s_.FatTable[AsIndex(c)]);
  }
  if (c < 2 || c > s_.LastCluster) return false;
  sector = static_cast<std::uint32_t>(ClusterSector(static_cast<std::int32_t>(c)) +
                                      static_cast<std::uint64_t>((index % perCluster) / perSector));
  return true;
}

namespace {

// "pagefile.new" -> "PAGEFILE NEW" as an 11-byte short name; empty when it
// does not fit the 8.3 form.
std::string ShortName11(const std::string& name) {
  std::string upper;
  for (char c : name) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  const auto dot = upper.find('.');
  const std::string base = upper.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : upper.substr(dot + 1);
  // A second dot ends up inside the extension and is rejected; e.g. "a.b.c" gives base "A" and
  // extension "B.C", so the result is empty.
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return {};
  return base + std::string(8 - base.size(), ' ') + ext + std::string(3 - ext.size(), ' ');
}

}  // namespace

bool FatMover::SetRootFileEntry(const std::string& name, std::int32_t oldCluster, std::int32_t newCluster,
                                std::int32_t clusters) {
  // An empty short name skips the search entirely and ends in the URF report.
  const std::string wanted = ShortName11(name);
  const std::uint32_t perSector = static_cast<std::uint32_t>(s_.DirEntriesPerSector);
  std::vector<std::uint8_t> sector(AsIndex(s_.BytesPerSector));
  // The root's sectors: the fixed area on FAT12/16, the root chain on FAT32.
  std::vector<std::uint32_t> sectors;
  if (!s_.IsFat32) {
    // Rounds up: e.g. 512 root entries at 16 per sector fill 32 sectors, and 500 entries still
    // need 32.
    const std::uint32_t count = (static_cast<std::uint32_t>(std::max(s_.RootEntryCount, 0)) + perSector - 1) / perSector;
    for (std::uint32_t k = 0; k < count; ++k) sectors.push_back(static_cast<std::uint32_t>(s_.RootDirSector) + k);
  } else {
    RunList root;
    // A chain that cannot be read leaves the list empty, so nothing is searched and URF is
    // reported.
    if (ReadChain(s_.RootCluster, root)) {
      for (std::size_t r = 0; r < root.Count(); ++r) {
        for (std::int64_t k = 0; k < static_cast<std::int64_t>(root.Lengths[r]) * s_.SectorsPerCluster; ++k) {
          sectors.push_back(static_cast<std::uint32_t>(ClusterSector(root.Starts[r]) + static_cast<std::uint64_t>(k)));
        }
      }
    }
  }
  bool done = false;
  for (std::size_t k = 0; k < sectors.size() && !wanted.empty() && !done; ++k) {
    if (!io_.ReadSectors(sectors[k], sector, 1)) break;
    for (std::uint32_t e = 0; e < perSector; ++e) {
      auto entry = std::span<std::uint8_t>(sector).subspan(static_cast<std::size_t>(e) * kDirEntryBytes, kDirEntryBytes);
      const std::uint8_t first = entry[0];
      // Ends only this sector's scan; the outer loop still reads the following sectors.
      if (first == od::dirent::kEndMarker) break;
      // Dot entries, free slots and the volume label are never matched.
      if (first == '.' || first == od::dirent::kFreeMarker ||
          (od::dirent::Attributes::Get(entry) & od::dirent::kAttrVolumeId) != 0) {
        continue;
      }
      if (od::dirent::Name::GetString(entry) != wanted) continue;
      // The size written is the whole clusters the file will hold, e.g. 3 clusters of 4096 bytes
      // give 12288; a size beyond 32 bits cannot be stored, so the scan of this sector ends
      // unmatched.
      const std::uint64_t bytes = static_cast<std::uint64_t>(std::max(clusters, 0)) *
                                  static_cast<std::uint64_t>(s_.BytesPerCluster);
      if (bytes > 0xFFFFFFFFull) break;
      od::dirent::FileSize::Set(entry, static_cast<std::uint32_t>(bytes));
      // The index counts entries across all the root's sectors; StageEntryCluster reduces it back
      // to a place within this sector.
      const std::int32_t index = static_cast<std::int32_t>(k * perSector + e);
      // If this entry no longer names oldCluster, nothing is written and the search goes on in the
      // following sectors.
      done = SetEntryCluster(oldCluster, newCluster, sector, index, sectors[k]);
      break;
    }
    if (done) break;
  }
  if (!done) engine::ReportStructureError(s_, "", "URF");
  return done;
}

}  // namespace zarnix::fat
