/*
 * Reads the first FAT into s.FatTable, widening FAT12 and FAT16 values so that end and reserved
 * marks compare like FAT32 ones, then counts free clusters and rebuilds the free-space segments
 * from that table. ReadChain walks a chain through FatTable into runs of consecutive clusters.
 * ReadEntrySector uses ReadChain to find the sector of a file's directory entry inside its parent
 * folder, or in the fixed root area on FAT12/16. FolderRunSectors turns one folder run into
 * sectors in the same way. Errors are reported through the state with a short tag, and the call
 * then returns false or 0.
 */
#include "fat/FatReader.h"

#include <algorithm>

#include "engine/FreeSegments.h"
#include "engine/IndexCast.h"
#include "platform/ondisk/FatLayout.h"

namespace zarnix::fat {
using namespace zarnix::engine;

namespace {

void AllocationError(EngineState& s, const std::string& tag) {
  ReportStructureError(s, "Allocation error", tag);
}

}  // namespace

void AllocateFatTable(EngineState& s) {
  // The max with 0 turns a negative entry count into an empty table instead of a huge size.
  const auto n = AsIndex(std::max(s.FatEntryCount, 0));
  if (s.FatTable.size() != n) s.FatTable.assign(n, 0);
}

std::int32_t WidenFatValue(std::uint32_t raw, std::int32_t fatBits) {
  if (fatBits == 12) {
    raw &= 0xFFFu;
    // Example: the FAT12 value 0xFFF becomes 0x0FFFFFFF, and 0x123 stays 0x123, so one threshold
    // test serves every width.
    return static_cast<std::int32_t>(raw >= 0xFF0u ? (raw | 0x0FFFF000u) : raw);
  }
  if (fatBits == 16) {
    raw &= 0xFFFFu;
    // Example: the FAT16 value 0xFFFF becomes 0x0FFFFFFF, the same as the FAT32 end mark.
    return static_cast<std::int32_t>(raw >= 0xFFF0u ? (raw | 0x0FFF0000u) : raw);
  }
  return static_cast<std::int32_t>(raw);  // FAT32 kept as stored; readers mask
}

bool ReadFat(EngineState& s, SectorReader& reader) {
  AllocateFatTable(s);
  const std::int64_t entries = s.FatEntryCount;
  if (entries < 2 || s.BytesPerSector <= 0) return false;
  // Only the sectors that hold entries 0 .. LastCluster are read.
  const std::int64_t bytesNeeded =
      s.FatBits == 32 ? entries * 4 : (s.FatBits == 16 ? entries * 2 : entries + (entries + 1) / 2);
  // The byte count is rounded up to whole sectors and never goes past the FAT's size. Example:
  // 4086 FAT12 entries need 6129 bytes, which is 12 sectors of 512 bytes.
  const std::int64_t sectors = std::min<std::int64_t>((bytesNeeded + s.BytesPerSector - 1) / s.BytesPerSector,
                                                      s.FatSectors);
  // The two zeroed bytes past the sectors read keep a multi-byte load at the last entries inside
  // the buffer.
  std::vector<std::uint8_t> raw(AsIndex(sectors * s.BytesPerSector) + 2, 0);
  if (!ReadSectors(s, reader, s.ReservedSectors, sectors, raw)) return false;

  const auto width = static_cast<ondisk::fat::FatWidth>(s.FatBits);
  for (std::int64_t n = 0; n < entries; ++n) {
    s.FatTable[AsIndex(n)] = WidenFatValue(ondisk::fat::LoadFatEntry(raw, width, static_cast<std::uint64_t>(n)), s.FatBits);
  }
  s.FatLoaded = true;

  std::int64_t freeCount = 0;
  // Only clusters 2 through LastCluster are counted, because entries 0 and 1 hold no links.
  for (std::int64_t c = 2; c <= s.LastCluster; ++c) {
    if (IsFreeFatValue(s.FatTable[AsIndex(c)])) ++freeCount;
  }
  s.FreeClusters = static_cast<std::int32_t>(freeCount);
  s.UsedClusters = s.ClusterCount - s.FreeClusters;
  if (!BuildFreeSegments(s)) return false;
  // A cancel raised during the read still fails the call.
  return !s.Errors.CancelRequested;
}

std::int64_t ReadChain(EngineState& s, std::int32_t first, RunList& runs) {
  runs.Clear();
  // A first cluster of 0 means an empty chain, so it gives no runs, a result of 0 and no error.
  if (first == 0) return 0;
  // The size check makes sure that every index up to LastCluster used below lies inside the table.
  if (first < 2 || first > s.LastCluster || AsIndex(s.LastCluster) >= s.FatTable.size()) {
    AllocationError(s, "FF");
    return 0;
  }
  // Example: with links 5→6, 6→7, 7→10 and 10→end, the runs are (5,3) and (10,1), and the result
  // is 4.
  std::int32_t runStart = first;
  std::int32_t runLength = 1;
  std::int32_t c = first;
  std::int64_t total = 1;
  for (;;) {
    const std::int32_t next = FatValue(s.FatTable[AsIndex(c)]);
    if (next >= kFatReservedFirst) {  // end mark (or a reserved/bad value) ends the chain
      runs.Add(runStart, runLength);
      return total;
    }
    // 0 (free) and 1 (never a valid link) inside a chain, or a link past the
    // volume's last cluster.
    if (next < 2 || next > s.LastCluster) {
      runs.Clear();
      AllocationError(s, "FF");
      return 0;
    }
    // A chain can hold each cluster once; more links than clusters is a loop.
    if (++total > s.ClusterCount) {
      runs.Clear();
      ReportStructureError(s, "Invalid chain", "FF");
      return 0;
    }
    // A link to the next cluster lengthens the open run; any other link closes the run and starts
    // a new one.
    if (next == c + 1) {
      ++runLength;
    } else {
      runs.Add(runStart, runLength);
      runStart = next;
      runLength = 1;
    }
    c = next;
  }
}

bool BuildFreeSegments(EngineState& s) {
  ClearFreeSegments(s);
  if (AsIndex(s.LastCluster) >= s.FatTable.size()) {
    ReportStructureError(s, "Allocation error", "BFS");
    return false;
  }
  std::int32_t runStart = 0;
  // The loop goes one cluster past LastCluster, where isFree is false, so a free run that reaches
  // the last cluster is still closed and appended.
  for (std::int64_t c = 2; c <= static_cast<std::int64_t>(s.LastCluster) + 1; ++c) {
    const bool isFree = c <= s.LastCluster && IsFreeFatValue(s.FatTable[AsIndex(c)]);
    // A runStart of 0 means no run is open, which cannot clash with a real cluster because
    // clusters start at 2.
    if (isFree && runStart == 0) runStart = static_cast<std::int32_t>(c);
    if (!isFree && runStart != 0) {
      AppendFreeSegment(s, runStart, static_cast<std::int32_t>(c - runStart));
      runStart = 0;
    }
  }
  // FreeFirst is 1 when at least one segment was appended and 0 when there are none.
  s.FreeFirst = s.FreeLast >= 1 ? 1 : 0;
  return true;
}

bool FolderRunSectors(EngineState& s, std::int32_t runStart, std::int32_t runLength,
                      std::int64_t& firstSector, std::int64_t& sectorCount) {
  if (runStart > 0) {
    if (runStart < 2 || runLength <= 0 ||
        static_cast<std::int64_t>(runStart) + runLength - 1 > s.LastCluster) {
      AllocationError(s, "GDR");
      return false;
    }
    // Cluster 2 is the first data cluster. Example: runStart 5 and runLength 2 at 8 sectors per
    // cluster, with FirstDataSector 600, give first sector 624 and 16 sectors.
    firstSector = s.FirstDataSector + static_cast<std::int64_t>(runStart - 2) * s.SectorsPerCluster;
    sectorCount = static_cast<std::int64_t>(runLength) * s.SectorsPerCluster;
    return true;
  }
  // On FAT32, and when there is no entries-per-sector figure, start 0 names no fixed root area, so
  // it is an error.
  if (s.IsFat32 || s.DirEntriesPerSector <= 0) {
    AllocationError(s, "GDR");
    return false;
  }
  firstSector = s.RootDirSector;
  // The root area is rounded up to whole sectors: for example, 512 entries at 16 per sector take
  // 32 sectors.
  sectorCount = (static_cast<std::int64_t>(s.RootEntryCount) + s.DirEntriesPerSector - 1) / s.DirEntriesPerSector;
  return true;
}

std::string ShortName(std::span<const std::uint8_t> entry) {
  if (entry.size() < 11) return {};
  auto trimmed = [&](std::size_t from, std::size_t len) {
    std::string out(reinterpret_cast<const char*>(entry.data() + from), len);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  };
  std::string name = trimmed(0, 8);
  // A first byte equal to kKanjiE5 stands for a real 0xE5 first character, because 0xE5 in that
  // place marks a deleted entry, so the real byte is put back.
  if (!name.empty() && static_cast<std::uint8_t>(name[0]) == ondisk::fat::dirent::kKanjiE5) {
    name[0] = static_cast<char>(0xE5);
  }
  const std::string ext = trimmed(8, 3);
  // A blank extension gives no dot: "FOO     TXT" becomes "FOO.TXT", while "README     " stays
  // "README".
  if (!ext.empty()) name += "." + ext;
  return name;
}

bool ReadEntrySector(EngineState& s, SectorReader& reader, std::int32_t fileIndex,
                     std::vector<std::uint8_t>& sectorBytes, std::int32_t& indexInSector, std::int64_t& sector) {
  if (fileIndex <= 0 || fileIndex > s.FileTableCount || AsIndex(fileIndex) >= s.FileTable.size() ||
      s.DirEntriesPerSector <= 0) {
    ErrTrap(s.Errors, "FRD", 0);
    return false;
  }
  const FileEntry& e = s.File(fileIndex);
  const std::int32_t folder = ParentFolderOf(e.Flags);
  std::int32_t parentFirst = 0;
  // Folder 0 is the root. On FAT32 its chain starts at RootCluster; otherwise parentFirst stays 0,
  // which selects the fixed root area below.
  if (folder == 0) {
    parentFirst = s.IsFat32 ? s.RootCluster : 0;
  } else if (folder <= s.FolderTableCount && AsIndex(folder) < s.FolderTable.size()) {
    const std::int32_t pf = s.Folder(folder).FileIndex;
    if (pf > 0 && pf <= s.FileTableCount) parentFirst = s.File(pf).FirstCluster;
  }
  std::int64_t index = e.DirEntryIndex;
  const std::int64_t perSector = s.DirEntriesPerSector;
  if (parentFirst == 0) {
    if (s.IsFat32 || index >= s.RootEntryCount) {
      ErrTrap(s.Errors, "FRD", 0);
      return false;
    }
    // Example: entry 37 at 16 entries per sector lies in sector RootDirSector + 2, at position 5.
    sector = s.RootDirSector + index / perSector;
  } else {
    RunList runs;
    if (ReadChain(s, parentFirst, runs) == 0) {
      AddErrorSource(s.Errors, "FRD");
      return false;
    }
    bool found = false;
    for (std::size_t i = 0; i < runs.Count(); ++i) {
      // inRun is the number of entries the run holds. Example: runs (10,2) and (30,1) at 4 sectors
      // per cluster and 16 entries per sector hold 128 and 64 entries. Index 140 skips the first
      // run and lands at 12 in the second, which is sector FirstDataSector + 112, position 12.
      const std::int64_t inRun = static_cast<std::int64_t>(runs.Lengths[i]) * perSector * s.SectorsPerCluster;
      if (index < inRun) {
        sector = s.FirstDataSector + static_cast<std::int64_t>(runs.Starts[i] - 2) * s.SectorsPerCluster +
                 index / perSector;
        found = true;
        break;
      }
      // Taking off the run's entries makes the index relative to the start of the next run.
      index -= inRun;
    }
    if (!found) {
      ErrTrap(s.Errors, "FRD", 0);
      return false;
    }
  }
  // Only the single sector that holds the entry is read.
  sectorBytes.assign(AsIndex(s.BytesPerSector), 0);
  if (!ReadSectors(s, reader, sector, 1, sectorBytes)) {
    AddErrorSource(s.Errors, "FRD");
    return false;
  }
  // The position inside the sector follows the sector size (16 entries only
  // for 512-byte sectors).
  indexInSector = static_cast<std::int32_t>(index % perSector);
  return true;
}

}  // namespace zarnix::fat
