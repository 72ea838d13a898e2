// Everything the engine knows about the drive of the current volume pass:
// geometry, the widened allocation table, the file and folder tables, the
// free-space segments and the indexes over them, counters and flags. One
// struct, created by the owner of a running program (or by a test) and
// passed explicitly; ResetPassState brings it back to the start of a pass.
//
// Cluster numbers and counts are signed 32-bit like the tables they index;
// every product of clusters, sectors and bytes is computed in 64 bits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/CellKind.h"
#include "engine/EngineStateUi.h"
#include "engine/FreeRunIndex.h"
#include "engine/IndexCast.h"
#include "engine/SizeClassOrder.h"
#include "engine/VmStagePlan.h"
#include "infra/ErrorState.h"

namespace zarnix::platform {
class Clock;
}

namespace zarnix::engine {

// ---------------------------------------------------------------------------
// FileEntry flag bits. The low 23 bits hold the parent folder's number.
inline constexpr std::uint32_t kParentFolderMask = 0x007FFFFFu;
inline constexpr std::uint32_t Excluded = 0x01000000u;
inline constexpr std::uint32_t BootFile = 0x02000000u;
inline constexpr std::uint32_t Encrypted = 0x04000000u;
inline constexpr std::uint32_t OpenFile = 0x08000000u;
inline constexpr std::uint32_t Fragmented = 0x10000000u;
inline constexpr std::uint32_t Folder = 0x20000000u;
inline constexpr std::uint32_t Unmovable = 0x40000000u;
inline constexpr std::uint32_t KeepInPlace = 0x80000000u;
inline constexpr std::uint32_t PagingFile = 0xC0000000u;  // both top bits
// NoMoveMask at the start of every pass: KeepInPlace, Unmovable, Excluded.
inline constexpr std::uint32_t kInitialNoMoveMask = 0xC1000000u;
// Flags at or above this value are "fixed" (Unmovable, KeepInPlace, PagingFile).
inline constexpr std::uint32_t kFixedFlagsFloor = 0x40000000u;

// Allocation-table values after widening every FAT width to 28 bits.
inline constexpr std::int32_t kFatValueMask = 0x0FFFFFFF;
inline constexpr std::int32_t kFatReservedFirst = 0x0FFFFFF0;  // reserved .. bad
inline constexpr std::int32_t kFatBad = 0x0FFFFFF7;
inline constexpr std::int32_t kFatEndFirst = 0x0FFFFFF8;  // any value above 0FFFFFEFh ends a chain
inline constexpr std::int32_t kNoneUnplaced = 0x0FFFFFFF;  // SmallestUnplaced "none"
inline constexpr std::int32_t kMaxInt32 = 0x7FFFFFFF;

constexpr std::int32_t FatValue(std::int32_t entry) { return entry & kFatValueMask; }
constexpr bool IsFreeFatValue(std::int32_t entry) { return FatValue(entry) == 0; }
// 0FFFFFF0h..0FFFFFF7h: reserved or bad, counted as used and never followed.
constexpr bool IsReservedFatValue(std::int32_t entry) {
  const std::int32_t v = FatValue(entry);
  return v >= kFatReservedFirst && v <= kFatBad;
}
constexpr bool IsEndFatValue(std::int32_t entry) { return FatValue(entry) >= kFatEndFirst; }

// ---------------------------------------------------------------------------
struct FileEntry {
  std::int32_t FirstCluster = 0;   // 0: the file has no clusters
  std::int32_t SizeSectors = 0;
  std::int32_t DirEntryIndex = 0;  // entry position over the parent folder's whole chain
  std::uint32_t Flags = 0;         // parent folder number | marks
};

struct FolderEntry {
  std::int32_t FileIndex = 0;     // the folder's FileTable index
  std::int32_t ParentFolder = 0;  // the parent's FolderTable number
  std::string Name;               // display name (the long name when there is one)
  std::string ShortName;          // upper-case 8.3 name, for matching paths
};

// A file's allocation: parallel run lengths and start clusters, in file order.
struct RunList {
  std::vector<std::int32_t> Lengths;
  std::vector<std::int32_t> Starts;

  std::size_t Count() const { return Lengths.size(); }
  void Clear() {
    Lengths.clear();
    Starts.clear();
  }
  void Add(std::int32_t start, std::int32_t length) {
    Starts.push_back(start);
    Lengths.push_back(length);
  }
  std::int64_t TotalClusters() const {
    std::int64_t sum = 0;
    for (std::int32_t l : Lengths) sum += l;
    return sum;
  }
};

// (cluster, FileTable index), the element of the start-ordered lists and the move log.
struct ClusterFilePair {
  std::int32_t Cluster = 0;
  std::int32_t FileIndex = 0;
};

struct HeldFreeRecord {
  std::int32_t Length = 0;
  std::int32_t Start = 0;
  std::uint64_t FreedTick = 0;  // millisecond tick when the run was freed
};

// Size classes 1..82; heads 0..83.
inline constexpr int kSizeClassCount = 82;

// ---------------------------------------------------------------------------
struct EngineState {
  // --- Host hooks (not reset by a pass) ---
  EngineUi* Ui = nullptr;                 // nullptr: nothing is shown
  platform::Clock* Clock = nullptr;       // nullptr: the system clock
  ErrorState Errors;                      // CancelRequested, ErrorText, StructureError, ...

  // --- System the program believes it runs on (set by the caller) ---
  bool IsWinNT = false;
  bool IsNt4 = false;
  bool IsWin2000 = false;
  bool IsWinXP = false;
  bool IsWinMe = false;
  bool IsNt4Or2000 = false;  // IsNt4 or IsWin2000, set at the start of each pass
  bool HasNtfsDrive = false;
  bool AutoRun = false;      // unattended run

  // --- Drive identity and geometry ---
  std::string DriveRoot;       // "C:\"
  std::string DriveName;       // "C:"
  std::string FileSystemName;  // "FAT", "FAT32", "NTFS"
  bool IsNtfs = false;
  bool IsFat32 = false;
  std::int32_t FatBits = 0;    // 12, 16 or 32 on FAT volumes
  std::int32_t BytesPerSector = 512;
  std::int32_t SectorsPerCluster = 0;
  std::int32_t BytesPerCluster = 0;
  std::int32_t ClusterCount = 0;
  std::int32_t LastCluster = 0;
  std::int32_t FatEntryCount = 0;
  std::int32_t FreeClusters = 0;
  std::int32_t DiskTotalClusters = 0;
  std::int32_t UsedClusters = 0;
  std::int32_t FirstDataSector = 0;
  std::int32_t ReservedSectors = 0;
  std::int32_t FatSectors = 0;
  std::int32_t FatCount = 0;
  std::int32_t RootCluster = 0;
  std::int32_t RootEntryCount = 0;
  std::int32_t RootDirSector = 0;
  std::int32_t DirEntriesPerSector = 0;
  std::int32_t FatLongsPerSector = 0;
  std::int32_t FatWordsPerSector = 0;
  std::int32_t MaxFileClusters = 0;
  std::vector<std::uint8_t> BootSector;  // one whole sector, as read at identification
  // NTFS zone (0 on FAT).
  std::int32_t MftZoneStart = 0;
  std::int32_t MftZoneEnd = 0;
  std::int32_t MftZoneLength = 0;

  // --- Allocation table (28-bit form, index 0..FatEntryCount-1 at least) ---
  std::vector<std::int32_t> FatTable;
  bool FatLoaded = false;
  // Cross-link bitmap: bit (c - 2) for cluster c.
  std::vector<std::uint8_t> ChainSeen;

  // --- File and folder tables ---
  std::vector<FileEntry> FileTable;      // slots; entries 0..FileTableCount are in use
  std::int32_t FileTableCount = 0;
  std::vector<FolderEntry> FolderTable;  // slots; entries 0..FolderTableCount are in use
  std::int32_t FolderTableCount = 0;
  std::vector<std::int64_t> FileRecordNumbers;  // NT: MFT record of each FileTable entry
  std::vector<std::string> FileNames;           // NT: name of each FileTable entry
  // The entry in slot i; i must be a slot of the table (not checked).
  FileEntry& File(std::int64_t i) { return FileTable[AsIndex(i)]; }
  const FileEntry& File(std::int64_t i) const { return FileTable[AsIndex(i)]; }
  FolderEntry& Folder(std::int64_t i) { return FolderTable[AsIndex(i)]; }
  const FolderEntry& Folder(std::int64_t i) const { return FolderTable[AsIndex(i)]; }

  // --- Free-space segments, 1-based; slot 0 unused; length 0 = hole ---
  std::vector<std::int32_t> FreeStart;
  std::vector<std::int32_t> FreeLength;
  std::int32_t FreeFirst = 0;
  std::int32_t FreeLast = 0;
  // The slots' lengths, for finding a run by position and length; written
  // together with FreeLength (see FreeSegments.h).
  FreeRunIndex FreeIndex;
  std::int32_t ReservedZoneStart = 0;
  std::int32_t ReservedZoneEnd = 0;

  // --- Held-free list (NT 4.0 / 2000 only), sorted by start ---
  std::vector<HeldFreeRecord> HeldFree;  // HeldFree.size() == HeldFreeCount
  std::int32_t HeldFreeCount = 0;

  // --- Size classes ---
  std::array<std::int32_t, kSizeClassCount + 1> SizeClassLimit{};  // 1..82
  std::array<std::int32_t, kSizeClassCount + 2> SizeClassHead{};   // 0..83
  std::vector<std::int32_t> SizeClassNext;  // per FileTable index; 0 = end
  // Per FileTable index, kept by the size-class code beside SizeClassNext
  // so that a file leaves its class without a walk along it: the member
  // before it (0: the head) and its class + 1 while linked (0: not
  // linked). Empty while SizeClassNext was set up by other means.
  std::vector<std::int32_t> SizeClassPrev;
  std::vector<std::int32_t> SizeClassLinked;
  // The classes' members in list order, so that a file is linked in
  // without a walk; built with the lists by BuildSizeClasses and used only
  // while the links above are kept.
  SizeClassOrder SizeClassIndex;

  // --- Start-ordered lists (0-based, sorted by cluster) ---
  std::vector<ClusterFilePair> MovableByStart;
  std::vector<ClusterFilePair> FragmentedByStart;
  // The packing rebuilds MovableByStart and the size classes after every
  // full move log; the files that changed since are recorded here so that
  // a rebuild redoes only those (StartLists.h, SizeClass.h).
  struct PackingRebuild {
    bool listValid = false;     // MovableByStart is the packing's list for the figures below
    bool classesValid = false;  // the classes were built from that list; changes since are in touched
    bool classDiff = false;     // the list was refreshed: the classes follow touched and dropped
    std::int32_t from = 0, limit = 0, maxSectors = 0, fileCount = 0;
    std::uint32_t noMoveMask = 0;
    std::int32_t firstFreeBeyond = 0;
    std::vector<std::int32_t> touched;      // files moved, given up, or re-linked since
    std::vector<std::uint8_t> touchedMark;  // per file: in touched
    std::vector<std::int32_t> dropped;      // left the list at its refresh
    std::vector<std::int32_t> added;        // of touched, those in the refreshed list
  } Packing;

  // --- Move log (0-based, sorted by cluster; MoveLogCount = entries) ---
  std::vector<ClusterFilePair> MoveLog;
  std::int32_t MoveLogSize = 1023;
  std::int32_t MoveLogCount = 0;
  bool MoveLogFull = false;

  // --- Run arrays ---
  RunList Runs;        // RunLengths / RunStarts of the file examined
  RunList SourceRuns;  // SourceRunLengths / SourceRunStarts of the file being moved

  // --- Settings read by the engine ---
  bool StrategicPlacement = true;  // "TB"
  bool PlannedPlacement = false;   // "FastPlace": plan the layout, then move each file about once
  bool NoHugeDefrag = false;       // "NoHugeDefrag"
  std::int32_t DefragLim = 0;      // "DefragLim", MB
  std::string Tight;               // "Tight": drive letters packed tight
  bool HiberState = false;         // "HiberState"
  std::int32_t LargeFileLimit = kMaxInt32;  // sectors
  std::int32_t SkipGapsUpTo = 0;
  std::vector<std::string> ExclusionList;  // as stored: ".ext" entries and paths

  // --- Paths and special files of the pass ---
  std::string PagingFilePath;
  std::string PagingFileName;
  std::int32_t PagingFileCluster = 0;
  std::int64_t PagingFileRecord = 0;
  std::int32_t PagingFileIndex = 0;
  std::int32_t NewPagingFileCluster = 0;
  std::int32_t NewPagingFileIndex = 0;
  std::int32_t HiberfileIndex = 0;
  std::int32_t SystemDatIndex = 0;  // FileTable index of SYSTEM.DAT in the Windows folder (0: none)
  std::int32_t UserDatIndex = 0;    // FileTable index of USER.DAT in the Windows folder (0: none)
  std::string RecyclePath;    // DriveRoot & "RECYCLED" (short, upper case)
  std::string RestorePath;    // system-restore folder (short, upper case)
  std::string TempPath;       // system temporary folder (short, upper case, no trailing "\")
  std::string WindowsPath;    // Windows folder (short, upper case, no trailing "\")
  std::string LastDefragText;
  // Stale swap-file copies the Windows Me restore folder keeps ("WIN386."
  // and "PAGEFILE." names), found by the folder walk of a defragment and
  // deleted by the move phase under its write lock.
  struct RestoreCopy {
    std::int32_t FolderNumber = 0;  // FolderTable index of the restore folder
    std::int64_t EntryIndex = 0;    // entry index over the folder's chain
    std::int32_t FirstCluster = 0;
    std::string ShortName;          // the entry's 11 name bytes as stored
  };
  std::vector<RestoreCopy> StaleRestoreCopies;

  // --- Counters ---
  std::int32_t ChainCount = 0;
  std::int32_t FileCount = 0;
  std::int32_t FolderCount = 0;
  std::int32_t EmptyFileCount = 0;
  std::int32_t FragmentedCount = 0;
  std::int32_t FragmentedLeft = 0;
  std::int32_t FragmentedFixed = 0;
  std::int32_t FragmentedFolders = 0;
  std::int32_t ExcludedCount = 0;
  std::int64_t AccountedClusters = 0;
  std::int64_t RestoreClusters = 0;
  // NTFS: clusters of the shadow-copy catalog and stores, which stay where
  // they are because the volume finds them by offset.
  std::int64_t ShadowCopyClusters = 0;
  std::int64_t RecycleSectors = 0;
  std::int64_t TempSectors = 0;
  std::int32_t MovedCount = 0;
  std::int32_t MoveAttempts = 0;
  std::int32_t FragDisplayMin = kMaxInt32;

  // --- Status ---
  bool FullAnalysis = false;
  bool DefragRequested = false;
  std::int16_t VmStage = 0;
  VmStagePlan Vm;  // the virtual memory setup's request, with a stage set
  bool DriveWritten = false;
  bool RetryDefrag = false;
  std::int32_t SmallestUnplaced = kNoneUnplaced;
  bool MovePhaseActive = false;
  std::uint32_t NoMoveMask = kInitialNoMoveMask;

  // --- Drive map ---
  std::vector<std::uint8_t> MapCells;  // one kind per cell
  std::int32_t ClustersPerCell = 1;
  std::int32_t MapCellCount = 0;       // cells the map window offers
};

// ---------------------------------------------------------------------------
// Small operations on the state.

EngineUi& UiOf(EngineState& s);
platform::Clock& ClockOf(EngineState& s);

// Start of a pass: counters, per-pass tables and identity reset; the folder
// table gets its 1024 slots and root entry named DriveName.
void ResetPassState(EngineState& s);
// End of a pass: release per-pass tables; FileTable/FolderTable are kept
// only after a full analysis.
void ReleasePassTables(EngineState& s, bool keepFileTables);

// Sets StructureError, keeps the first ErrorText, traps with the tag.
void ReportStructureError(EngineState& s, const std::string& text, const std::string& tag);

// Clusters a file needs: SizeSectors rounded up to whole clusters.
std::int32_t ClustersOf(const EngineState& s, std::int32_t fileIndex);
std::int64_t ClustersForSectors(const EngineState& s, std::int64_t sectors);

constexpr std::int32_t ParentFolderOf(std::uint32_t flags) {
  return static_cast<std::int32_t>(flags & kParentFolderMask);
}
// Flags "negative" in the signed view: KeepInPlace (alone or as part of PagingFile).
constexpr bool HasTopBit(std::uint32_t flags) { return (flags & KeepInPlace) != 0; }
constexpr bool IsPagingFileFlags(std::uint32_t flags) { return (flags & PagingFile) == PagingFile; }

// Appends a FileTable entry (slots grow by 500) and returns its index.
std::int32_t AddFileEntry(EngineState& s, const FileEntry& e);
// Appends a FolderTable entry (slots grow by 1024) and returns its number.
std::int32_t AddFolderEntry(EngineState& s, const FolderEntry& e);

// Display path of a folder: DriveName & "\" & names; bounded by the table size.
std::string FolderPath(const EngineState& s, std::int32_t folder);
// Matching path of a folder, built from the short upper-case names.
std::string FolderShortPath(const EngineState& s, std::int32_t folder);

// Adds one line to the in-use list: tag "0" fragmented, "1" fixed, "2" excluded.
void ListFile(EngineState& s, const std::string& path, std::int32_t fileIndex, char tag);

// Marks a file Excluded when its path matches the exclusion list or it is at
// least LargeFileLimit sectors long. Returns true when it was excluded.
// path is the form the walk matches (short names on FAT), displayPath the
// long one; an entry matching either counts. An extension entry (".mp3")
// matches the end of the name; any other entry the file itself or a folder
// above it, without regard to letter case.
bool ApplyExclusions(EngineState& s, std::int32_t fileIndex, const std::string& path,
                     const std::string& displayPath);

// LargeFileLimit from NoHugeDefrag / DefragLim and the sector size.
void SetLargeFileLimit(EngineState& s);

}  // namespace zarnix::engine
