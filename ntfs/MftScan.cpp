// ScanMft: every in-use MFT record read in turn and entered into the
// engine's file and folder tables, its cells drawn, the paging file and the
// files that stay in place found; or, for a name lookup, the record of one
// file in one folder.
#include <algorithm>
#include <limits>
#include <string_view>

#include "engine/FreeSegments.h"
#include "engine/IndexCast.h"
#include "engine/LostClusters.h"
#include "engine/MapModel.h"
#include "engine/VolumePass.h"
#include "infra/ErrorState.h"
#include "infra/LogFile.h"
#include "infra/TextRoutines.h"
#include "ntfs/ClusterClaims.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/NtfsAnalysis.h"
#include "ntfs/ShadowCopyFiles.h"
#include "ntfs/SiblingLibrary.h"
#include "ntfs/VolumeBitmap.h"
#include "platform/ondisk/NtfsRecordLayout.h"

namespace zarnix::ntfs {

using engine::AsIndex;
using engine::EngineState;
using engine::RunList;

namespace {

constexpr std::int64_t kRootRecord = static_cast<std::int64_t>(ondisk::ntfs::kRootRecord);

char UpperAsciiChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Compared in place: the scan asks this several times for every record,
// and two upper-cased copies per question cost more than the rest of it.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (UpperAsciiChar(text[i]) != UpperAsciiChar(prefix[i])) return false;
  }
  return true;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithIgnoringCase(a, b);
}

// A line in the log that says which records and which cluster, so that
// the damage can be found again.
void LogClaimFault(NtfsState& n, const std::string& what, std::int64_t record, std::int64_t otherRecord,
                   std::int64_t cluster) {
  if (n.Log == nullptr) return;
  std::string line = "MFT record " + std::to_string(record) + ": " + what;
  if (otherRecord >= 0) line += " with record " + std::to_string(otherRecord);
  if (cluster >= 0) line += " at cluster " + std::to_string(cluster);
  AppendLogLines(*n.Log, {line});
}

// Every record's clusters against the other records' and the volume bitmap:
// either fault stops the pass before any move, as FAT cross-links do.
bool CheckClaims(EngineState& s, NtfsState& n, ClusterClaims& claims) {
  // The in-memory bitmap holds the MFT zone used while the zone is
  // avoided; there the bits are read from the volume again.
  const std::int64_t zoneFirst = (static_cast<std::int64_t>(s.MftZoneStart) / 8) * 8;
  const std::int64_t zoneEnd = s.MftZoneLength > 0 ? s.MftZoneEnd : zoneFirst;
  std::vector<std::uint8_t> zoneBits(AsIndex((zoneEnd - zoneFirst + 7) / 8));
  bool zoneRead = false;  // unread, the zone counts as used: no false alarm
  if (!zoneBits.empty() && n.Volume != nullptr) ReadBitmap(*n.Volume, zoneFirst, zoneBits, zoneRead);
  const ClaimCheck c = claims.Check([&](std::int64_t cluster) {
    if (zoneRead && cluster >= zoneFirst && cluster < zoneEnd) {
      const std::int64_t i = cluster - zoneFirst;
      return ((zoneBits[AsIndex(i / 8)] >> (i % 8)) & 1) != 0;
    }
    return ClusterInUse(s, n, cluster);
  });
  switch (c.Fault) {
    case ClaimFault::kNone:
      return true;
    case ClaimFault::kCrossLinked:
      LogClaimFault(n, "clusters also claimed", c.Record, c.OtherRecord, c.Cluster);
      engine::ReportStructureError(s, "Crosslinked files", "NVS");
      return false;
    case ClaimFault::kMarkedFree:
      LogClaimFault(n, "a cluster the volume bitmap calls free", c.Record, -1, c.Cluster);
      engine::ReportStructureError(s, "Allocation error", "NVS");
      return false;
  }
  return false;
}

// The scan's lookup tables live only as long as the scan.
struct ReleaseScanTables {
  NtfsState& n;
  ~ReleaseScanTables() {
    n.MftBitmap.clear();
    n.MftBitmap.shrink_to_fit();
    n.FileParentRecords.clear();
    n.RecordFolderNumbers.clear();
  }
};

bool RecordInUse(const NtfsState& n, std::int64_t r) {
  return ((n.MftBitmap[AsIndex(r / 8)] >> (r % 8)) & 1) != 0;
}

// Records counted in bytes: the MFT's clusters over the record size, no
// more than the MFT bitmap has bits for.
std::int64_t RecordsToScan(const EngineState& s, const NtfsState& n, std::int64_t mftClusters) {
  std::int64_t records = mftClusters * s.BytesPerCluster / std::max(n.RecordBytes, 1);
  records = std::min<std::int64_t>(records, static_cast<std::int64_t>(n.MftBitmap.size()) * 8);
  return std::min<std::int64_t>(records, std::numeric_limits<std::int32_t>::max() / 2);
}

// Entry 0 of each table is the root folder, named by the drive.
void StartTables(EngineState& s, NtfsState& n, std::int64_t records) {
  if (s.FolderTable.empty()) s.FolderTable.resize(1024);
  s.Folder(0).Name = s.DriveName;
  s.Folder(0).FileIndex = 0;
  s.FolderTableCount = 0;
  s.FileTable.assign(1, engine::FileEntry{0, 0, 0, engine::Folder});
  s.FileTableCount = 0;
  s.FileRecordNumbers.assign(1, ondisk::ntfs::kRootRecord);
  s.FileNames.assign(1, s.DriveName);
  n.FileParentRecords.assign(1, ondisk::ntfs::kRootRecord);
  n.RecordFolderNumbers.assign(AsIndex(records), 0);
}

void ShowScanProgress(EngineState& s, std::int64_t r, bool fullScan) {
  if (r % 256 == 0) engine::UiOf(s).ServiceUi();
  if (r % 512 == 0 && fullScan) {
    engine::UiOf(s).SetProgressValues(std::to_string(s.FolderCount), std::to_string(s.FileCount));
  }
}

// Record 0 was read before the scan; it is read again for its facts (its
// name, its flags), while its runs and other runs stay those of that first
// read, which the scan's record count was taken from.
std::int64_t ReadScannedRecord(EngineState& s, NtfsState& n, std::int64_t r, std::int64_t mftClusters,
                               const RunList& mftExtra, RunList& runs, RecordInfo& info) {
  if (r != 0) return ReadRecordRuns(s, n, r, runs, info);
  runs = n.MftRuns;
  n.ExtraRuns = mftExtra;
  ReadRecordRuns(s, n, 0, runs, info);
  n.ExtraRuns = mftExtra;
  runs = n.MftRuns;
  return mftClusters;
}

// A run outside the volume is damage, not a shorter file: moving what is
// left of it would give its clusters to nobody. Otherwise the record's
// clusters are claimed, to be checked against the others' at the end.
bool ClaimRecordRuns(EngineState& s, NtfsState& n, std::int64_t r, const RunList& runs, const RecordInfo& info,
                     ClusterClaims& claims) {
  if (info.RunBeyondVolume) {
    LogClaimFault(n, "a run outside the volume", r, -1, -1);
    engine::ReportStructureError(s, "Allocation error", "NVS");
    return false;
  }
  claims.Add(r, runs);
  claims.Add(r, n.ExtraRuns);
  if (r == 0) claims.Add(r, n.MftBitmapRuns);
  return true;
}

// One named record of a full scan, with the facts its entry is built from.
struct ScannedRecord {
  std::int64_t Number = 0;
  std::int64_t Clusters = 0;  // allocated to its data (a folder: its index)
  const RunList& Runs;
  const RecordInfo& Info;
  std::string Upper;     // its first name in capitals
  bool InRoot = false;   // named in the root folder
  bool HasOther = false; // owns runs besides its data (n.ExtraRuns)
  bool IsRoot = false;   // the root folder itself
};

ScannedRecord ScannedRecordOf(const NtfsState& n, std::int64_t r, std::int64_t clusters, const RunList& runs,
                              const RecordInfo& info) {
  return ScannedRecord{r,
                       clusters,
                       runs,
                       info,
                       UpperAscii(info.FirstName),
                       // the root names itself as its parent
                       info.ParentRecord == kRootRecord && r != kRootRecord,
                       n.ExtraRuns.Count() > 0,
                       r == kRootRecord};
}

// PAGEFILE.NEW during virtual memory setup and the hibernation file are
// entered even without data clusters.
bool IsSpecialRootFile(EngineState& s, const ScannedRecord& rec) {
  if (!rec.InRoot) return false;
  bool special = s.VmStage != 0 && rec.Info.FirstName == "PAGEFILE.NEW";
  if (SameTextIgnoringCase(rec.Info.LastName, "hiberfil.sys")) {
    s.HiberfileIndex = s.FileTableCount + 1;
    special = true;
  }
  return special;
}

std::int32_t AddEntry(EngineState& s, NtfsState& n, const ScannedRecord& rec) {
  const std::int32_t idx = engine::AddFileEntry(s, engine::FileEntry{});
  s.FileRecordNumbers.resize(AsIndex(idx) + 1);
  s.FileNames.resize(AsIndex(idx) + 1);
  n.FileParentRecords.resize(AsIndex(idx) + 1);
  s.FileRecordNumbers[AsIndex(idx)] = rec.Number;
  // The root's own entry is named by its drive alone ("C:\\"), the path
  // that opens it; its "." would name nothing.
  s.FileNames[AsIndex(idx)] = rec.IsRoot ? std::string() : rec.Info.FirstName;
  n.FileParentRecords[AsIndex(idx)] = rec.Info.ParentRecord;
  return idx;
}

// The flags an entry starts with, before it is found fragmented or to be
// the paging file.
std::uint32_t StartFlags(EngineState& s, NtfsState& n, const ScannedRecord& rec, std::int32_t idx) {
  std::uint32_t flags = 0;
  // The root folder's index grows between files like any folder's and
  // moves like one; the other records below the user range are the file
  // system's own.
  bool metafile = rec.Info.IsMetafile && !rec.IsRoot;
  if (rec.InRoot) {
    if (rec.Info.IsFolder && SameTextIgnoringCase(rec.Info.LastName, n.RestoreFolderName)) metafile = true;
    for (const char* keep : {"Bootsec.doc", "Safeboot.csv", "Safeboot.fs", "Safeboot.rsv", "hiberfil.sys"}) {
      if (SameTextIgnoringCase(rec.Info.LastName, keep)) flags |= engine::KeepInPlace;
    }
  }
  if (metafile) {
    bool movable = false;
    if (s.IsWinXP && rec.InRoot && idx > 2 && rec.Number >= static_cast<std::int64_t>(ondisk::ntfs::kFirstUserRecord)) {
      movable = OpenVolumeFile(n, s.DriveRoot + rec.Info.LastName, platform::ntctl::kAccessReadAttributes) != nullptr;
    }
    if (!movable) flags |= engine::Unmovable;
  }
  if (rec.Info.IsFolder) flags |= engine::Folder;
  if (rec.HasOther) flags |= engine::OpenFile;  // on NTFS: the record owns other runs
  if (rec.Info.HasEfs) flags |= engine::Encrypted;
  return flags;
}

// A folder other than the root (entry 0 already) gets a folder entry,
// found again by its record number when its children are linked to it.
void CountEntry(EngineState& s, NtfsState& n, const ScannedRecord& rec, std::int32_t idx) {
  if (!rec.Info.IsFolder) {
    ++s.FileCount;
    return;
  }
  ++s.FolderCount;
  if (rec.IsRoot) return;
  engine::FolderEntry folder;
  folder.FileIndex = idx;
  folder.ParentFolder = static_cast<std::int32_t>(rec.Info.ParentRecord);
  folder.Name = rec.Info.FirstName;
  folder.ShortName = rec.Upper;
  const std::int32_t f = engine::AddFolderEntry(s, folder);
  if (rec.Number < static_cast<std::int64_t>(n.RecordFolderNumbers.size())) n.RecordFolderNumbers[AsIndex(rec.Number)] = f;
}

// PAGEFILE.NEW being built, or the paging file in the root: marked and
// taken out of the rest of the entry's handling. True when it was one.
bool TakePagingFile(EngineState& s, NtfsState& n, const ScannedRecord& rec, std::int32_t idx, bool pagingInRoot,
                    std::uint32_t& flags) {
  if (!rec.InRoot) return false;
  if (rec.Upper != s.PagingFileName && rec.Info.FirstName == "PAGEFILE.NEW") {
    s.NewPagingFileIndex = idx;
    flags |= engine::PagingFile;
    MarkFixedRuns(s, n, n.ExtraRuns);
    return true;
  }
  if (rec.Upper == s.PagingFileName && pagingInRoot && rec.Runs.Count() > 0) {
    s.PagingFileCluster = rec.Runs.Starts[0];
    s.PagingFileRecord = rec.Number;
    s.PagingFileIndex = idx;
    flags |= engine::PagingFile;
    engine::MarkRuns(s, rec.Runs, engine::CellKind::Swap);
    MarkFixedRuns(s, n, n.ExtraRuns);
    return true;
  }
  return false;
}

// The MFT's cells, and those of the other unmovable records.
void MarkUnmovableRecord(EngineState& s, NtfsState& n, const ScannedRecord& rec) {
  const RunList& runs = rec.Runs;
  if (rec.Number != 0) {
    if (runs.Count() > 0 && runs.Starts[0] != s.PagingFileCluster) engine::MarkRuns(s, runs, engine::CellKind::Fixed);
    return;
  }
  if (runs.Count() > 0) {
    const std::int64_t end = static_cast<std::int64_t>(runs.Starts[0]) + runs.Lengths[0];
    // A zone that continues the first run (a whole MFT with its zone
    // right behind it) is where the MFT should be: only a first run
    // the zone neither touches nor overlaps lies outside it.
    n.MftOutsideZone = s.MftZoneLength > 0 && (end < s.MftZoneStart || runs.Starts[0] >= s.MftZoneEnd);
  }
  engine::MarkRuns(s, runs, engine::CellKind::Mft);
  engine::MarkRuns(s, n.MftBitmapRuns, engine::CellKind::Fixed);
}

// The registry's logs are rewritten all the time; their fragments are
// counted but not drawn.
bool IsRegistryLog(const std::string& upper) {
  for (const char* log : {"DEFAULT.LOG", "NTUSER~1.LOG", "NTUSER.DAT.LOG", "SECURITY.LOG", "SOFTWARE.LOG"}) {
    if (upper == log) return true;
  }
  return false;
}

void EnterRecord(EngineState& s, NtfsState& n, const ScannedRecord& rec, bool pagingInRoot) {
  const bool special = IsSpecialRootFile(s, rec);
  if (!(rec.Clusters > 0 || rec.HasOther || rec.Info.IsFolder || special)) return;
  const std::int32_t idx = AddEntry(s, n, rec);
  std::uint32_t flags = StartFlags(s, n, rec, idx);
  engine::FileEntry& e = s.File(idx);
  if (rec.Runs.Count() > 0) e.FirstCluster = rec.Runs.Starts[0];
  e.SizeSectors = static_cast<std::int32_t>(
      std::min<std::int64_t>(rec.Clusters * s.SectorsPerCluster, std::numeric_limits<std::int32_t>::max()));
  CountEntry(s, n, rec, idx);
  bool pagingFile = false;
  if (rec.Clusters > 0 || special) {
    if (rec.Runs.Count() > 1) flags |= engine::Fragmented;
    pagingFile = TakePagingFile(s, n, rec, idx, pagingInRoot, flags);
  }
  e.Flags = flags;
  if (pagingFile) return;
  if ((flags & engine::Unmovable) != 0) MarkUnmovableRecord(s, n, rec);
  if ((flags & engine::Fragmented) != 0 && (flags & engine::Unmovable) == 0) {
    ++s.FragmentedCount;
    if (!IsRegistryLog(rec.Upper)) engine::SetCellKind(s, e.FirstCluster, engine::CellKind::Frag);
  }
  if (rec.HasOther) MarkFixedRuns(s, n, n.ExtraRuns);
}

// A parent that is no folder of the scan (an orphan's) puts the entry under
// the root; found tells the two apart.
std::int32_t FolderOfRecord(const NtfsState& n, std::int64_t parent, bool& found) {
  found = true;
  if (parent == kRootRecord) return 0;
  if (parent >= 0 && AsIndex(parent) < n.RecordFolderNumbers.size() && n.RecordFolderNumbers[AsIndex(parent)] != 0) {
    return n.RecordFolderNumbers[AsIndex(parent)];
  }
  found = false;
  return 0;
}

// Links folders and files to their parents; orphans stay under the root,
// unmovable.
void LinkToParents(EngineState& s, NtfsState& n) {
  for (std::int32_t f = 1; f <= s.FolderTableCount; ++f) {
    bool found = false;
    s.Folder(f).ParentFolder = FolderOfRecord(n, s.Folder(f).ParentFolder, found);
  }
  std::vector<std::int32_t> orphans;
  for (std::int32_t i = 1; i <= s.FileTableCount; ++i) {
    bool found = false;
    const std::int32_t folder = FolderOfRecord(n, n.FileParentRecords[AsIndex(i)], found);
    s.File(i).Flags = (s.File(i).Flags & ~engine::kParentFolderMask) | static_cast<std::uint32_t>(folder);
    if (!found) orphans.push_back(i);
  }
  for (std::int32_t i : orphans) MakeUnmovable(s, n, i, engine::FilePathOf(s, i), engine::CellKind::Fixed);
}

void TrimTables(EngineState& s) {
  s.FileTable.resize(AsIndex(s.FileTableCount) + 1);
  s.FileRecordNumbers.resize(AsIndex(s.FileTableCount) + 1);
  s.FileNames.resize(AsIndex(s.FileTableCount) + 1);
  s.FolderTable.resize(AsIndex(s.FolderTableCount) + 1);
}

// The paging file named by the registry, wherever it lies.
void NotePagingFileByPath(EngineState& s, NtfsState& n, std::int32_t i, const std::string& path) {
  if (s.PagingFilePath.empty() || !SameTextIgnoringCase(path, s.PagingFilePath)) return;
  engine::FileEntry& e = s.File(i);
  s.PagingFileCluster = e.FirstCluster;
  s.PagingFileRecord = s.FileRecordNumbers[AsIndex(i)];
  e.Flags |= engine::PagingFile;
  RunList runs;
  RecordInfo info;
  ReadRecordRuns(s, n, s.FileRecordNumbers[AsIndex(i)], runs, info);
  engine::MarkRuns(s, runs, engine::CellKind::Swap);
}

// A fragmented file the file system will not map for a move stays in
// place; one that stays (or any, when no defragmentation was asked for)
// is listed and counted as fragmented and fixed.
void NoteFragmentedEntry(EngineState& s, NtfsState& n, std::int32_t i, const std::string& path) {
  engine::FileEntry& e = s.File(i);
  if ((e.Flags & engine::Fragmented) == 0) return;
  if (i == s.HiberfileIndex) {
    if (s.FragmentedCount > 0) --s.FragmentedCount;
    return;
  }
  if (e.Flags < engine::kFixedFlagsFloor) {
    auto file = OpenVolumeFile(n, path, platform::ntctl::kAccessReadAttributes);
    platform::ntctl::RetrievalPointers rp;
    std::uint32_t count = 0;
    if (!file || QueryRuns(n, *file, rp, count) != 0 || count == 0) e.Flags |= engine::KeepInPlace;
  }
  if ((e.Flags & engine::Unmovable) != 0) return;
  if ((e.Flags & (engine::KeepInPlace | engine::Excluded)) == 0 && s.DefragRequested) return;
  // The paging file is left out of the fragmented count above; counting
  // it here would raise the figure once the moves start.
  if (!engine::IsPagingFileFlags(e.Flags)) ++s.FragmentedFixed;
  engine::ListFile(s, path, i, '0');
}

void ReviewDataEntry(EngineState& s, NtfsState& n, std::int32_t i, const std::string& folder,
                     const std::string& path) {
  NotePagingFileByPath(s, n, i, path);
  engine::FileEntry& e = s.File(i);
  if (e.Flags < engine::kFixedFlagsFloor && !n.WindowsFolder.empty() && SameTextIgnoringCase(folder, n.WindowsFolder) &&
      s.FileNames[AsIndex(i)] == "ShellIconCache") {
    e.Flags |= engine::KeepInPlace;
  }
  if (e.Flags < engine::kFixedFlagsFloor) engine::ApplyExclusions(s, i, path, path);
  NoteFragmentedEntry(s, n, i, path);
}

// NT 4.0 moves no folder: a fragmented one stays as it is, counted among
// the fixed ones like a file kept in place (unless it already is), so the
// figures after a pass still count it.
void KeepNt4Folder(EngineState& s, std::int32_t i) {
  engine::FileEntry& e = s.File(i);
  if (!s.IsNt4 || (e.Flags & engine::Folder) == 0) return;
  const bool countedFixed = (e.Flags & (engine::Unmovable | engine::Excluded)) != 0 || !s.DefragRequested;
  if ((e.Flags & engine::Fragmented) != 0 && e.SizeSectors > 0 && i != s.HiberfileIndex && !countedFixed) {
    ++s.FragmentedFixed;
  }
  e.Flags |= engine::Unmovable;
}

// The space of the recycle bin and of the restore folder, for the report.
void CountSpecialFolders(EngineState& s, NtfsState& n, std::int32_t i, const std::string& folder) {
  const std::int64_t clusters = engine::ClustersForSectors(s, s.File(i).SizeSectors);
  if (!s.RecyclePath.empty() && folder.size() > s.RecyclePath.size() &&
      StartsWithIgnoringCase(folder, s.RecyclePath + "\\")) {
    s.RecycleSectors += clusters * s.SectorsPerCluster;
  }
  const std::string restore = s.DriveRoot + n.RestoreFolderName;
  if (StartsWithIgnoringCase(folder, restore) && (folder.size() == restore.size() || folder[restore.size()] == '\\')) {
    s.RestoreClusters += clusters;
  }
}

// The shadow-copy catalog and stores are found by their offsets on the
// volume: they are kept in place (the top bit alone, so that the review
// below makes them unmovable and counts a fragmented one as fixed, like
// the other files kept where they lie), and their clusters are counted
// for the analysis.
void KeepShadowCopyFile(EngineState& s, std::int32_t i, const std::string& folder) {
  engine::FileEntry& e = s.File(i);
  if ((e.Flags & engine::Folder) != 0 || e.SizeSectors <= 0) return;
  if (!IsShadowCopyFileName(s.FileNames[AsIndex(i)]) || !IsShadowCopyFolder(folder, s.DriveName)) return;
  s.ShadowCopyClusters += engine::ClustersForSectors(s, e.SizeSectors);
  if ((e.Flags & (engine::Unmovable | engine::KeepInPlace)) == 0) e.Flags |= engine::KeepInPlace;
}

// With every entry linked to its folder, the checks that need its path.
void ReviewEntry(EngineState& s, NtfsState& n, std::int32_t i) {
  const std::string folder = engine::FolderPath(s, engine::ParentFolderOf(s.File(i).Flags));
  const std::string path = folder + "\\" + s.FileNames[AsIndex(i)];
  KeepShadowCopyFile(s, i, folder);
  if (s.File(i).SizeSectors > 0) ReviewDataEntry(s, n, i, folder, path);
  const std::uint32_t pagingBits = s.File(i).Flags & engine::PagingFile;
  if (pagingBits == engine::KeepInPlace) {
    MakeUnmovable(s, n, i, path, engine::CellKind::Fixed);
  } else if (pagingBits == engine::PagingFile) {
    engine::ListFile(s, path, i, '1');
  }
  KeepNt4Folder(s, i);
  CountSpecialFolders(s, n, i, folder);
}

// Clusters $Bitmap marks in use that no record claims, counted by the
// volume the way its disk check counts them. A volume that cannot tell
// (kErrInvalidFunction) has nothing to report; one that fails to read its
// record bitmap stops the pass like any read fault of the scan.
bool CheckLostClusters(EngineState& s, NtfsState& n) {
  if (n.Volume == nullptr) return true;
  std::vector<platform::ntctl::ClusterRange> lost;
  const platform::ntctl::NtStatus st = n.Volume->LostClusters(lost);
  if (st == platform::ntctl::kErrInvalidFunction) return true;
  if (st != platform::ntctl::kOk) {
    engine::ReportStructureError(s, "MFT", "NVS");
    return false;
  }
  std::int64_t clusters = 0;
  for (const platform::ntctl::ClusterRange& r : lost) clusters += r.Count;
  return engine::ReportLostClusters(s, clusters);
}

bool FinishFullScan(EngineState& s, NtfsState& n, ClusterClaims& claims) {
  if (!CheckClaims(s, n, claims)) return false;
  if (!CheckLostClusters(s, n)) return false;
  engine::DrawFragmentationBar(s);
  TrimTables(s);
  LinkToParents(s, n);
  for (std::int32_t i = 1; i <= s.FileTableCount && !s.Errors.CancelRequested; ++i) ReviewEntry(s, n, i);
  return !s.Errors.CancelRequested;
}

// A read fault met during the scan is a structure fault of the volume.
bool StopOnCancel(EngineState& s) {
  if (!s.Errors.CancelRequested) return false;
  if (s.Errors.ErrorOccurred) {
    s.Errors.StructureError = true;
    ErrTrap(s.Errors, "NVS", 0);
  }
  return true;
}

}  // namespace

bool ScanMft(EngineState& s, NtfsState& n, const std::string& name, std::int64_t& parentRecord) {
  const bool fullScan = name.empty();
  n.MftBitmapRuns.Clear();
  n.MftBitmapResident.clear();
  const bool pagingInRoot = s.PagingFilePath.size() > 3 && s.PagingFilePath.find('\\', 3) == std::string::npos;
  ReleaseScanTables release{n};

  RecordInfo info;
  info.FullScan = fullScan;
  const std::int64_t mftClusters = ReadRecordRuns(s, n, 0, n.MftRuns, info);
  const RunList mftExtra = n.ExtraRuns;
  if (mftClusters == 0 || s.Errors.CancelRequested) {
    if (!s.Errors.CancelRequested) engine::ReportStructureError(s, "MFT", "NVS");
    return false;
  }
  if (!ReadMftBitmap(s, n)) return false;
  const std::int64_t records = RecordsToScan(s, n, mftClusters);
  if (fullScan) StartTables(s, n, records);

  RunList runs;
  ClusterClaims claims;
  for (std::int64_t r = 0; r < records; ++r) {
    ShowScanProgress(s, r, fullScan);
    if (AsIndex(r / 8) >= n.MftBitmap.size()) break;
    if (!RecordInUse(n, r)) continue;
    info = RecordInfo{};
    info.FullScan = fullScan;
    const std::int64_t clusters = ReadScannedRecord(s, n, r, mftClusters, mftExtra, runs, info);
    if (StopOnCancel(s)) return false;
    if (fullScan && !ClaimRecordRuns(s, n, r, runs, info, claims)) return false;
    if (info.FirstName.empty()) continue;
    if (!fullScan) {
      if (info.ParentRecord != parentRecord || info.FirstName != name) continue;
      parentRecord = r;
      s.Runs = runs;
      return clusters != 0;
    }
    ++s.ChainCount;
    EnterRecord(s, n, ScannedRecordOf(n, r, clusters, runs, info), pagingInRoot);
  }
  if (!fullScan) return false;
  return FinishFullScan(s, n, claims);
}

}  // namespace zarnix::ntfs
