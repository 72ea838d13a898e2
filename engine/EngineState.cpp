/*
 * Holds the per-pass lifecycle of EngineState and the small table operations the walks build on.
 * ResetPassState clears counters and tables at the start of a pass, and ReleasePassTables gives up
 * their storage at the end. AddFileEntry and AddFolderEntry append after a reserved entry 0.
 * Folder paths are rebuilt by following ParentFolder links. ApplyExclusions matches each walked
 * file against the user's list and the large-file limit, marks matches Excluded and lists them.
 */
#include "engine/EngineState.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/Clock.h"

namespace zarnix::engine {

EngineUi& NullEngineUi() {
  static EngineUi none;  // stateless: every method does nothing
  return none;
}

// Falls back to a shared do-nothing UI, so callers can report without checking for a missing host
// hook.
EngineUi& UiOf(EngineState& s) { return s.Ui ? *s.Ui : NullEngineUi(); }

platform::Clock& ClockOf(EngineState& s) { return s.Clock ? *s.Clock : platform::SystemClock(); }

void ResetPassState(EngineState& s) {
  s.ChainCount = 0;
  s.FileCount = 0;
  s.FolderCount = 0;
  s.EmptyFileCount = 0;
  s.FragmentedCount = 0;
  s.FragmentedLeft = 0;
  s.FragmentedFixed = 0;
  s.FragmentedFolders = 0;
  s.ExcludedCount = 0;
  s.AccountedClusters = 0;
  s.RestoreClusters = 0;
  s.ShadowCopyClusters = 0;
  s.StaleRestoreCopies.clear();
  s.RecycleSectors = 0;
  s.TempSectors = 0;
  s.MovedCount = 0;
  s.MoveAttempts = 0;
  s.FragDisplayMin = kMaxInt32;

  s.NoMoveMask = kInitialNoMoveMask;
  s.PagingFileCluster = 0;
  s.PagingFileRecord = 0;
  s.PagingFileIndex = 0;
  s.NewPagingFileCluster = 0;
  s.NewPagingFileIndex = 0;
  s.HiberfileIndex = 0;
  // Rebuilt from DriveRoot each pass, e.g. "C:\" gives "C:\RECYCLED".
  s.RecyclePath = s.DriveRoot + "RECYCLED";
  s.SkipGapsUpTo = 0;
  s.UsedClusters = 0;
  s.DriveWritten = false;
  s.RetryDefrag = false;
  s.SmallestUnplaced = kNoneUnplaced;
  s.MovePhaseActive = false;

  // Slot 0 is the root folder, named after the drive; FolderTableCount 0 means only the root is in
  // use.
  s.FolderTable.assign(1024, FolderEntry{});
  s.Folder(0).Name = s.DriveName;
  s.Folder(0).ShortName = s.DriveName;
  s.FolderTableCount = 0;
  s.FileTable.clear();
  s.FileTableCount = 0;
  s.FileRecordNumbers.clear();
  s.FileNames.clear();
  s.MovableByStart.clear();
  s.FragmentedByStart.clear();
  s.Packing = {};
  s.HeldFree.clear();
  s.HeldFreeCount = 0;
  // Recomputed each pass from the system flags, so a caller that changes IsNt4 or IsWin2000
  // between passes is followed.
  s.IsNt4Or2000 = s.IsNt4 || s.IsWin2000;
  if (s.IsNt4Or2000) s.HeldFree.reserve(512);
  s.FreeStart.clear();
  s.FreeLength.clear();
  s.FreeIndex.Clear();
  s.FreeFirst = 0;
  s.FreeLast = 0;
  s.ReservedZoneStart = 0;
  s.ReservedZoneEnd = 0;
  s.MoveLog.clear();
  s.MoveLogCount = 0;
  s.MoveLogFull = false;
  s.SizeClassHead.fill(0);
  s.SizeClassNext.clear();
  s.SizeClassPrev.clear();
  s.SizeClassLinked.clear();
  s.SizeClassIndex = {};
  s.Runs.Clear();
  s.SourceRuns.Clear();
  s.ChainSeen.clear();
}

// Assigning a new empty object releases each vector's storage, which clear() would keep for the
// next pass.
void ReleasePassTables(EngineState& s, bool keepFileTables) {
  s.Runs = RunList{};
  s.SourceRuns = RunList{};
  s.MovableByStart = {};
  s.Packing = {};
  s.FragmentedByStart = {};
  s.SizeClassNext = {};
  s.SizeClassPrev = {};
  s.SizeClassLinked = {};
  s.SizeClassIndex = {};
  s.SizeClassHead.fill(0);
  s.MoveLog = {};
  s.MoveLogCount = 0;
  s.ChainSeen = {};
  s.HeldFree = {};
  s.HeldFreeCount = 0;
  if (!keepFileTables) {
    s.FileTable = {};
    s.FileTableCount = 0;
    s.FolderTable = {};
    s.FolderTableCount = 0;
    s.FileRecordNumbers = {};
    s.FileNames = {};
  }
}

void ReportStructureError(EngineState& s, const std::string& text, const std::string& tag) {
  s.Errors.StructureError = true;
  // Only the first error text survives, so the report names the earliest structure fault.
  if (s.Errors.ErrorText.empty()) s.Errors.ErrorText = text;
  ErrTrap(s.Errors, tag, 0);
}

std::int64_t ClustersForSectors(const EngineState& s, std::int64_t sectors) {
  if (s.SectorsPerCluster <= 0 || sectors <= 0) return 0;
  // Rounds up: 9 sectors at 4 sectors per cluster give (9 + 3) / 4 = 3 clusters.
  return (sectors + s.SectorsPerCluster - 1) / s.SectorsPerCluster;
}

std::int32_t ClustersOf(const EngineState& s, std::int32_t fileIndex) {
  // Index 0 (the root) is allowed; indexes past FileTableCount or the vector give 0 clusters.
  if (fileIndex < 0 || fileIndex > s.FileTableCount ||
      static_cast<std::size_t>(fileIndex) >= s.FileTable.size()) {
    return 0;
  }
  return static_cast<std::int32_t>(
      ClustersForSectors(s, s.File(fileIndex).SizeSectors));
}

std::int32_t AddFileEntry(EngineState& s, const FileEntry& e) {
  if (s.FileTable.empty()) {
    // Entry 0 is the root folder; an empty table gets it first.
    s.FileTable.resize(1);
    s.FileTableCount = 0;
  }
  // New entries go after FileTableCount; from an empty table next is 1, and the table grows to 501
  // slots so that later appends do not resize each time.
  const auto next = static_cast<std::size_t>(s.FileTableCount) + 1;
  if (next >= s.FileTable.size()) s.FileTable.resize(next + 500);
  s.FileTable[next] = e;
  s.FileTableCount = static_cast<std::int32_t>(next);
  return s.FileTableCount;
}

std::int32_t AddFolderEntry(EngineState& s, const FolderEntry& e) {
  if (s.FolderTable.empty()) {
    s.FolderTable.resize(1024);
    s.Folder(0).Name = s.DriveName;
    s.Folder(0).ShortName = s.DriveName;
    s.FolderTableCount = 0;
  }
  const auto next = static_cast<std::size_t>(s.FolderTableCount) + 1;
  // Same scheme as the file table, with 1024 spare slots per growth.
  if (next >= s.FolderTable.size()) s.FolderTable.resize(next + 1024);
  s.FolderTable[next] = e;
  s.FolderTableCount = static_cast<std::int32_t>(next);
  return s.FolderTableCount;
}

namespace {

template <typename NameOf>
std::string BuildFolderPath(const EngineState& s, std::int32_t folder, NameOf nameOf) {
  // The root (0) and any number outside the table both yield the bare drive name.
  if (folder <= 0 || folder > s.FolderTableCount ||
      static_cast<std::size_t>(folder) >= s.FolderTable.size()) {
    return s.DriveName;
  }
  std::vector<std::int32_t> chain;
  std::int32_t f = folder;
  // A parent link can only point back as often as there are folders; more
  // steps mean a damaged table, and the path is cut there.
  for (std::int32_t steps = 0; f > 0 && steps <= s.FolderTableCount; ++steps) {
    if (f > s.FolderTableCount || static_cast<std::size_t>(f) >= s.FolderTable.size()) break;
    chain.push_back(f);
    f = s.Folder(f).ParentFolder;
  }
  std::string path = s.DriveName;
  // The chain was collected from the folder upward, so it is walked backward: chain [5, 2] gives
  // "C:\name-of-2\name-of-5".
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += "\\";
    path += nameOf(s.Folder(*it));
  }
  return path;
}

}  // namespace

std::string FolderPath(const EngineState& s, std::int32_t folder) {
  return BuildFolderPath(s, folder, [](const FolderEntry& e) -> const std::string& { return e.Name; });
}

std::string FolderShortPath(const EngineState& s, std::int32_t folder) {
  return BuildFolderPath(s, folder, [](const FolderEntry& e) -> const std::string& {
    // A folder with no short name is matched by its long name.
    return e.ShortName.empty() ? e.Name : e.ShortName;
  });
}

void ListFile(EngineState& s, const std::string& path, std::int32_t fileIndex, char tag) {
  UiOf(s).ListFile(tag, path, fileIndex);
}

namespace {

char LowerAscii(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Windows never tells two paths apart by the case of their letters, on FAT
// or NTFS: an entry typed in other letters than the folder's names must
// still keep that folder in place.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

bool ExclusionMatches(std::string_view entry, std::string_view path) {
  if (entry.empty()) return false;
  // An extension entry compares the path's lower-cased tail, so ".mp3" matches "SONG.MP3".
  if (entry[0] == '.') {
    // An extension entry is stored lower-cased.
    if (entry.size() > path.size()) return false;
    std::string tail(path.substr(path.size() - entry.size()));
    std::transform(tail.begin(), tail.end(), tail.begin(), LowerAscii);
    return tail == entry;
  }
  // "D:\Reports\" names the folder as "D:\Reports" does.
  if (entry.size() > 3 && entry.back() == '\\') entry.remove_suffix(1);
  if (entry.size() > path.size() || !SameIgnoringCase(entry, path.substr(0, entry.size()))) return false;
  // A match must end at a path boundary: "D:\Rep" matches "D:\Rep\a.txt" but not "D:\Reports".
  return entry.size() == path.size() || path[entry.size()] == '\\' || entry.back() == '\\';
}

}  // namespace

bool ApplyExclusions(EngineState& s, std::int32_t fileIndex, const std::string& path,
                     const std::string& displayPath) {
  if (fileIndex < 0 || static_cast<std::size_t>(fileIndex) >= s.FileTable.size()) return false;
  FileEntry& e = s.File(fileIndex);
  bool match = false;
  for (const std::string& entry : s.ExclusionList) {
    // The FAT walk matches by short names; the user typed long ones.
    if (ExclusionMatches(entry, path) || (displayPath != path && ExclusionMatches(entry, displayPath))) {
      match = true;
      break;
    }
  }
  // A file reaching LargeFileLimit is excluded even when no list entry matches.
  if (!match && e.SizeSectors >= s.LargeFileLimit) match = true;
  if (!match) return false;
  e.Flags |= Excluded;
  ListFile(s, displayPath, fileIndex, '2');
  s.ExcludedCount += 1;
  return true;
}

void SetLargeFileLimit(EngineState& s) {
  // A limit of 0 MB would exclude every file; it means "no limit".
  if (!s.NoHugeDefrag || s.BytesPerSector <= 0 || s.DefragLim <= 0) {
    s.LargeFileLimit = kMaxInt32;
    return;
  }
  // 1048576 / BytesPerSector is the number of sectors in one MB: at 512-byte sectors and DefragLim
  // 100 this gives 2048 × 100 = 204800 sectors. The product is computed in 64 bits and clamped
  // into the int32 range.
  const std::int64_t limit =
      static_cast<std::int64_t>(1048576 / s.BytesPerSector) * static_cast<std::int64_t>(s.DefragLim);
  s.LargeFileLimit = static_cast<std::int32_t>(std::clamp<std::int64_t>(limit, 0, kMaxInt32));
}

}  // namespace zarnix::engine
