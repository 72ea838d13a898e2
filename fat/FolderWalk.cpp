#include "fat/FolderWalk.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "engine/IndexCast.h"
#include "engine/MapModel.h"
#include "fat/FatChecker.h"
#include "fat/FatReader.h"
#include "fat/FolderWalkNames.h"
#include "fat/Vwin32Client.h"
#include "platform/Clock.h"
#include "platform/ondisk/FatLayout.h"
#include "platform/ondisk/FatShortEntry.h"

namespace zarnix::fat {
using namespace zarnix::engine;
namespace dirent = ondisk::fat::dirent;

namespace {

// Only whether the volume is FAT32 matters to an entry (the high word of
// its first cluster).
ondisk::fat::FatWidth WidthOf(const EngineState& s) {
  return s.IsFat32 ? ondisk::fat::FatWidth::Fat32 : ondisk::fat::FatWidth::Fat16;
}
// Where an entry lies in its folder, for messages.
std::uint64_t EntryOffset(std::int64_t index) { return static_cast<std::uint64_t>(index) * dirent::kSize; }

// Folders are read in pieces of at most this many bytes.
constexpr std::int64_t kChunkBytes = 256 * 1024;

const char* const kBootFiles[] = {"AUTOEXEC.BAT", "BOOTSEC.DOS", "COMMAND.COM", "CONFIG.SYS",
                                  "IO.SYS",       "MSDOS.SYS",   "NTDETECT.COM", "NTLDR"};

// Log line naming a file whose entry's size and cluster chain disagree.
constexpr const char* kSizeMismatchText = "Kept in place, its size and its clusters disagree: ";

struct QueuedFolder {
  std::int32_t FirstCluster = 0;
  std::int32_t FileIndex = 0;
  std::string Name;
  std::string ShortName;
};

struct Walk {
  EngineState& s;
  SectorReader& reader;
  std::uint64_t noticeShownAt = 0;
  const Vwin32Client* device = nullptr;

  bool WalkFolder(std::int32_t firstCluster, std::int32_t ownIndex, std::int32_t folderNumber,
                  std::vector<QueuedFolder>& subfolders);
  void AddRoot(const RunList& runs, std::int32_t first);
  void Progress();
  void ApplyHeldDriveRules(std::int32_t fileIndex, bool isFolder, bool inWindows, const std::string& shortPath,
                           const std::string& longPath, const std::string& name);
};

// Only while the device session holds the drive locked is its open-file
// list current: no program can open or map a file until the lock drops.
void Walk::ApplyHeldDriveRules(std::int32_t fileIndex, bool isFolder, bool inWindows, const std::string& shortPath,
                               const std::string& longPath, const std::string& name) {
  if (device == nullptr || !device->HeldLocked()) return;
  FileEntry& fe = s.File(fileIndex);
  // Programs create and delete their temporary files there all the time.
  if (isFolder && !s.TempPath.empty() && (shortPath == s.TempPath || UpperPath(longPath) == s.TempPath)) {
    fe.Flags |= Unmovable;
  }
  if (inWindows && !isFolder) {
    if (name == "SYSTEM.DAT") s.SystemDatIndex = fileIndex;
    if (name == "USER.DAT") s.UserDatIndex = fileIndex;
  }
  const std::int16_t type = device->OpenFileType(shortPath, name);
  if (type == 1 || type == 3) {
    fe.Flags |= Unmovable;
  } else if (type == 2) {
    fe.Flags |= OpenFile;
  }
}

void Walk::Progress() {
  EngineUi& ui = UiOf(s);
  ui.SetProgressValues(std::to_string(s.FolderCount), std::to_string(s.FileCount));
  if (s.UsedClusters > 0) {
    ui.ShowProgressFraction(std::min(1.0, static_cast<double>(s.AccountedClusters) / s.UsedClusters));
  }
  if (ClockOf(s).TickMs() - noticeShownAt > 2999) ui.ShowWrittenNotice(false);
  ui.ServiceUi();
}

void Walk::AddRoot(const RunList& runs, std::int32_t first) {
  FileEntry& root = s.File(0);
  root.Flags = Folder;
  root.FirstCluster = first;
  if (runs.Count() > 1) root.Flags |= Fragmented;
  root.SizeSectors = static_cast<std::int32_t>(
      std::min<std::int64_t>(runs.TotalClusters() * s.SectorsPerCluster, kMaxInt32));
  if (!s.IsWinXP || runs.Count() <= 1) root.Flags |= Unmovable;
  MarkRuns(s, runs, CellKind::Fixed);
}

bool Walk::WalkFolder(std::int32_t firstCluster, std::int32_t ownIndex, std::int32_t folderNumber,
                      std::vector<QueuedFolder>& subfolders) {
  subfolders.clear();
  if (firstCluster == 0 && (ownIndex != 0 || s.IsFat32)) {
    ReportStructureError(s, "Allocation error", "FDS");
    return false;
  }
  if (ownIndex == 0 && s.IsFat32) {
    RunList runs;
    if (ChainSeenTest(s, firstCluster)) {
      ReportStructureError(s, "Crosslinked files", "FDS1");
      return false;
    }
    ChainSeenSet(s, firstCluster);
    const std::int64_t clusters = ReadChain(s, firstCluster, runs);
    if (clusters == 0) return false;
    s.AccountedClusters += clusters;
    AddRoot(runs, firstCluster);
  }

  const bool isRoot = folderNumber == 0;
  const std::string folderShort = isRoot ? s.DriveName : FolderShortPath(s, folderNumber);
  const std::string folderLong = isRoot ? s.DriveName : FolderPath(s, folderNumber);
  const bool isRestore = !s.RestorePath.empty() &&
                         (s.IsWinXP ? folderShort.rfind(s.RestorePath, 0) == 0 : folderShort == s.RestorePath);
  // The temporary folder is named by its short or its long path (the NT
  // family's lies below the user's profile, in long names).
  const bool isTemp = !s.TempPath.empty() && (folderShort == s.TempPath || UpperPath(folderLong) == s.TempPath);
  const bool isWindows =
      !s.WindowsPath.empty() && (folderShort == s.WindowsPath || UpperPath(folderLong) == s.WindowsPath);
  const bool isRecycle = !s.RecyclePath.empty() && folderShort == s.RecyclePath;

  if ((s.FolderCount & 15) == 0) Progress();

  LongNameCollector longName;
  RunList runs;
  bool ok = true;
  const bool read = ForEachFolderEntry(s, reader, firstCluster, [&](std::span<const std::uint8_t> e,
                                                                     std::int64_t index) {
    const std::uint8_t first = e[0];
    const std::uint8_t attr = dirent::Attributes::Get(e);
    if (first == dirent::kFreeMarker || first == '.') {
      longName.Clear();
      return true;
    }
    if (attr & dirent::kAttrVolumeId) {
      if ((attr & dirent::kAttrLongNameMask) == dirent::kAttrLongName && !(first & 0x80)) {
        longName.Add(e);
      } else {
        longName.Clear();
      }
      return true;
    }
    // A file or folder. The collected long name belongs to it or to nobody.
    const std::string name = ShortName(e);
    std::string displayName = longName.NameFor(e);
    longName.Clear();
    if (displayName.empty()) displayName = OemToUtf8(name);

    const auto fields = ondisk::fat::ReadShortEntry(e, WidthOf(s), EntryOffset(index));
    if (!fields) {
      ReportStructureError(s, "Allocation error", "FDS");
      ok = false;
      return false;
    }
    const std::int64_t cluster = fields->firstCluster;
    const std::int64_t sizeSectors =
        (static_cast<std::int64_t>(fields->fileSize) + s.BytesPerSector - 1) / s.BytesPerSector;
    const bool isFolder = (attr & dirent::kAttrDirectory) != 0;
    const std::string shortPath = folderShort + "\\" + name;
    const std::string longPath = folderLong + "\\" + displayName;

    if (cluster == 1 || cluster > s.LastCluster) {
      ReportStructureError(s, "Allocation error", "FDS");
      ok = false;
      return false;
    }
    // During virtual memory setup the block kept for the new paging file
    // is tracked even while it has no clusters yet.
    const bool newPagingFile = isRoot && s.VmStage != 0 && !isFolder && name == "PAGEFILE.NEW";
    if (cluster == 0) {
      if (newPagingFile) {
        FileEntry entry;
        entry.Flags = (static_cast<std::uint32_t>(folderNumber) & kParentFolderMask) | PagingFile;
        entry.DirEntryIndex = static_cast<std::int32_t>(index);
        s.NewPagingFileIndex = AddFileEntry(s, entry);
        if (s.FileNames.size() <= AsIndex(s.NewPagingFileIndex)) s.FileNames.resize(AsIndex(s.NewPagingFileIndex) + 500);
        s.FileNames[AsIndex(s.NewPagingFileIndex)] = displayName;
        return true;
      }
      s.EmptyFileCount += 1;
      return true;
    }
    const auto first32 = static_cast<std::int32_t>(cluster);
    if (ChainSeenTest(s, first32)) {
      ReportStructureError(s, "Crosslinked files", "FDS2");
      ok = false;
      return false;
    }
    ChainSeenSet(s, first32);
    const std::int64_t clusters = ReadChain(s, first32, runs);
    if (clusters == 0) {
      ok = false;
      return false;
    }
    s.AccountedClusters += clusters;
    if (isRestore && s.IsWinMe && s.DefragRequested && !isFolder &&
        (name.rfind("WIN386.", 0) == 0 || name.rfind("PAGEFILE.", 0) == 0)) {
      // A stale copy of the swap file: deleted by the move phase, skipped here.
      s.StaleRestoreCopies.push_back({static_cast<std::int32_t>(folderNumber), index, first32,
                                      std::string(reinterpret_cast<const char*>(e.data()), 11)});
      return true;
    }
    if (isRestore) s.RestoreClusters += clusters;

    FileEntry entry;
    entry.Flags = static_cast<std::uint32_t>(folderNumber) & kParentFolderMask;
    entry.FirstCluster = first32;
    entry.SizeSectors = static_cast<std::int32_t>(std::min<std::int64_t>(sizeSectors, kMaxInt32));
    entry.DirEntryIndex = static_cast<std::int32_t>(index);
    if (runs.Count() > 1) entry.Flags |= Fragmented;
    const std::int32_t fileIndex = AddFileEntry(s, entry);
    if (s.FileNames.size() <= AsIndex(fileIndex)) s.FileNames.resize(AsIndex(fileIndex) + 500);
    s.FileNames[AsIndex(fileIndex)] = displayName;
    FileEntry& fe = s.File(fileIndex);
    const std::int64_t chainSectors =
        std::min<std::int64_t>(clusters * s.SectorsPerCluster, kMaxInt32);

    if (newPagingFile) {
      s.NewPagingFileIndex = fileIndex;
      s.NewPagingFileCluster = first32;
      fe.Flags |= PagingFile;
      fe.SizeSectors = static_cast<std::int32_t>(chainSectors);
    } else if (first32 == s.PagingFileCluster) {
      s.PagingFileIndex = fileIndex;
      fe.Flags |= PagingFile;
      ListFile(s, longPath, fileIndex, '1');
    } else if (!isFolder) {
      if (ClustersForSectors(s, fe.SizeSectors) != clusters) {
        // The entry's size and its chain disagree (a checker would cut one
        // to the other). The file is counted by its chain and left where it
        // is: a move could only carry the disagreement along, and a move's
        // own check that the entry is unchanged compares the two.
        fe.SizeSectors = static_cast<std::int32_t>(chainSectors);
        fe.Flags |= Unmovable;
        UiOf(s).AddLogLine(std::string(kSizeMismatchText) + longPath);
      }
      if (isRoot && s.DefragRequested &&
          std::any_of(std::begin(kBootFiles), std::end(kBootFiles), [&](const char* b) { return name == b; })) {
        fe.Flags |= BootFile;
      }
      if (isRoot && s.VmStage != 0 && name == "AUTOEXEC.___") fe.Flags |= BootFile;
    }
    ApplyHeldDriveRules(fileIndex, isFolder, isWindows, shortPath, longPath, name);
    if (fe.Flags < kFixedFlagsFloor) ApplyExclusions(s, fileIndex, shortPath, longPath);
    const std::int64_t roundedSectors = ClustersForSectors(s, fe.SizeSectors) * s.SectorsPerCluster;
    if (isTemp && !isFolder) s.TempSectors += roundedSectors;
    if (isRecycle && !isFolder) s.RecycleSectors += roundedSectors;

    if (isFolder) {
      s.FolderCount += 1;
      fe.Flags |= Folder;
      fe.SizeSectors = static_cast<std::int32_t>(chainSectors);
      subfolders.push_back(QueuedFolder{first32, fileIndex, displayName, name});
    } else {
      s.FileCount += 1;
      if ((s.FileCount & 4095) == 0) Progress();
    }

    if (fe.Flags & kInitialNoMoveMask) {
      MarkRuns(s, runs, CellKind::Fixed);
      if (fe.Flags & Unmovable) ListFile(s, longPath, fileIndex, '1');
      if (fe.Flags & Fragmented) {
        // The paging file's pieces are not counted: the FAT scan leaves it
        // out of the fragmented chains, so counting it here would make the
        // figure jump when the moves start and stay up after a pass.
        if (!IsPagingFileFlags(fe.Flags)) s.FragmentedFixed += 1;
        ListFile(s, longPath, fileIndex, '0');
      }
    } else if (fe.Flags & Fragmented) {
      // Windows 9x marks fragmented chains while scanning the FAT; under NT
      // the scan leaves that to the walk, which knows the chain's owner.
      if (s.IsWinNT) SetCellKind(s, first32, CellKind::Frag);
      if (!s.DefragRequested) ListFile(s, longPath, fileIndex, '0');
    }
    return !s.Errors.CancelRequested;
  });
  return read && ok && !s.Errors.CancelRequested;
}

}  // namespace

bool ForEachFolderEntry(EngineState& s, SectorReader& reader, std::int32_t firstCluster,
                        const std::function<bool(std::span<const std::uint8_t>, std::int64_t)>& visit) {
  RunList runs;
  if (firstCluster == 0) {
    runs.Add(0, 0);  // the FAT12/16 root area
  } else if (ReadChain(s, firstCluster, runs) == 0) {
    return false;
  }
  std::vector<std::uint8_t> buffer;
  std::int64_t index = 0;
  const std::int64_t bps = s.BytesPerSector;
  const std::int64_t chunkSectors = std::max<std::int64_t>(1, kChunkBytes / bps);
  for (std::size_t r = 0; r < runs.Count(); ++r) {
    std::int64_t sector = 0, count = 0;
    if (!FolderRunSectors(s, runs.Starts[r], runs.Lengths[r], sector, count)) return false;
    for (std::int64_t done = 0; done < count; done += chunkSectors) {
      const std::int64_t n = std::min(chunkSectors, count - done);
      buffer.resize(AsIndex(n * bps));
      if (!ReadSectors(s, reader, sector + done, n, buffer)) return false;
      for (std::size_t off = 0; off + dirent::kSize <= buffer.size(); off += dirent::kSize, ++index) {
        if (index >= kMaxFolderEntries) return true;
        std::span<const std::uint8_t> e(buffer.data() + off, dirent::kSize);
        if (e[0] == dirent::kEndMarker) return true;
        if (!visit(e, index)) return true;
      }
    }
  }
  return true;
}

bool WalkFolders(EngineState& s, SectorReader& reader, const Vwin32Client* device) {
  Walk walk{s, reader, ClockOf(s).TickMs(), device};
  s.SystemDatIndex = 0;
  s.UserDatIndex = 0;
  s.FileTable.assign(1, FileEntry{});
  s.File(0).Flags = Folder;
  s.FileTable.reserve(AsIndex(std::max(s.ChainCount, 0)) + 2);
  s.FileTableCount = 0;
  s.FileNames.assign(1, s.DriveName);
  if (s.FolderTable.empty()) {
    s.FolderTable.assign(1024, FolderEntry{});
    s.FolderTableCount = 0;
  }
  s.Folder(0).Name = s.DriveName;
  s.Folder(0).ShortName = s.DriveName;
  if (s.RestorePath.empty() && !s.IsWinXP) s.RestorePath = s.DriveRoot + "_RESTORE\\TEMP";
  if (s.ChainSeen.empty()) s.ChainSeen.assign(AsIndex((static_cast<std::int64_t>(s.LastCluster) + 7) / 8), 0);

  struct Frame {
    std::vector<QueuedFolder> subfolders;
    std::size_t next = 0;
    std::int32_t folderNumber = 0;
  };
  std::vector<Frame> stack(1);
  if (!walk.WalkFolder(s.IsFat32 ? s.RootCluster : 0, 0, 0, stack[0].subfolders)) return false;
  if (s.IsFat32) s.FolderCount += 1;

  // Depth first, subfolders in the order found, numbered as they are entered.
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.subfolders.size()) {
      stack.pop_back();
      continue;
    }
    const QueuedFolder q = top.subfolders[top.next++];
    const std::int32_t number = AddFolderEntry(s, FolderEntry{q.FileIndex, top.folderNumber, q.Name, q.ShortName});
    if (q.FirstCluster == 0) continue;
    if (stack.size() >= kMaxFolderDepth) {
      ReportStructureError(s, "Allocation error", "FDS");
      return false;
    }
    Frame child;
    child.folderNumber = number;
    if (!walk.WalkFolder(q.FirstCluster, q.FileIndex, number, child.subfolders)) return false;
    stack.push_back(std::move(child));
  }

  s.FileCount += s.EmptyFileCount;
  if (!CheckLostChains(s)) return false;

  s.ChainSeen = {};
  s.FolderTable.resize(AsIndex(s.FolderTableCount) + 1);
  s.FileTable.resize(AsIndex(s.FileTableCount) + 1);
  s.FileNames.resize(AsIndex(s.FileTableCount) + 1);
  walk.Progress();
  return !s.Errors.CancelRequested;
}

std::string UpperPath(std::string path) {
  std::transform(path.begin(), path.end(), path.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

std::int32_t FindFileChain(EngineState& s, SectorReader& reader, const std::string& path, RunList& runs) {
  runs.Clear();
  std::string rest = UpperPath(path);
  if (rest.size() >= 2 && rest[1] == ':') rest.erase(0, 2);
  std::vector<std::string> parts;
  for (std::size_t pos = 0; pos <= rest.size();) {
    const std::size_t cut = std::min(rest.find('\\', pos), rest.size());
    if (cut > pos) parts.push_back(rest.substr(pos, cut - pos));
    pos = cut + 1;
  }
  if (parts.empty()) return 0;
  std::int32_t folder = s.IsFat32 ? s.RootCluster : 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    std::int64_t found = -1;
    bool foundFolder = false;
    const bool read = ForEachFolderEntry(s, reader, folder, [&](std::span<const std::uint8_t> e, std::int64_t index) {
      const auto fields = ondisk::fat::ReadShortEntry(e, WidthOf(s), EntryOffset(index));
      if (!fields) return false;  // found stays -1: not found
      if (e[0] == dirent::kFreeMarker || e[0] == '.' || (fields->attributes & dirent::kAttrVolumeId)) return true;
      if (ShortName(e) != parts[i]) return true;
      found = fields->firstCluster;
      foundFolder = (fields->attributes & dirent::kAttrDirectory) != 0;
      return false;
    });
    if (!read) {
      AddErrorSource(s.Errors, "FC");
      return 0;
    }
    if (found <= 0 || found > s.LastCluster || found == 1) return 0;
    if (last) {
      if (foundFolder) return 0;
      const auto first = static_cast<std::int32_t>(found);
      if (ReadChain(s, first, runs) == 0) {
        AddErrorSource(s.Errors, "FFC");
        return 0;
      }
      return first;
    }
    if (!foundFolder) return 0;
    folder = static_cast<std::int32_t>(found);
  }
  return 0;
}

}  // namespace zarnix::fat
