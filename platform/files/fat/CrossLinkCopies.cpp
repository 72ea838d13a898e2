#include "platform/files/fat/CrossLinkCopies.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/files/fat/FatDirectory.h"
#include "platform/files/fat/FatFileList.h"
#include "platform/files/fat/FatGeometry.h"
#include "platform/files/fat/FatTable.h"
#include "platform/ondisk/FatShortEntry.h"

namespace zarnix::platform::files::fat {
namespace {

constexpr std::int64_t kNoOwner = -1;
constexpr std::int64_t kFolderOwner = -2;

// The clusters a file reads, from its first on: up to the end mark, a link
// out of the volume or into free space, or a cluster met again (a loop).
struct FileChain {
  std::vector<std::uint32_t> clusters;
  bool loops = false;
};

FileChain FollowChain(const FatGeometry& geo, const FatTable& fat, std::uint32_t first) {
  FileChain chain;
  std::vector<bool> seen(std::size_t{geo.clusterCount} + 2, false);
  for (std::uint32_t c = first; geo.ValidCluster(c) && fat.Get(c) != 0;) {
    if (seen[c]) {
      chain.loops = true;
      break;
    }
    seen[c] = true;
    chain.clusters.push_back(c);
    const std::uint32_t next = fat.Get(c);
    if (fat.IsEnd(next)) break;
    c = next;
  }
  return chain;
}

// The second file's chain runs into clusters the first one's reached
// already; from that cluster on the two share every cluster.
struct Meeting {
  std::size_t first = 0;
  std::size_t second = 0;
  std::uint32_t cluster = 0;
};

struct Findings {
  std::vector<Meeting> meetings;
  std::vector<std::size_t> intoFolders;  // files whose chain runs into a folder's clusters
  bool foldersShare = false;
};

// Each cluster goes to the first chain that reaches it; a chain stops at
// the first cluster another one holds, so each walk is bounded by the
// clusters it claims.
Findings FindMeetings(const FatGeometry& geo, const FatTable& fat, const FatFileList& list) {
  Findings found;
  std::vector<std::int64_t> owner(std::size_t{geo.clusterCount} + 2, kNoOwner);
  for (std::uint32_t c : list.folderClusters) {
    if (owner[c] == kFolderOwner) found.foldersShare = true;
    owner[c] = kFolderOwner;
  }
  for (std::size_t i = 0; i < list.files.size(); ++i) {
    const auto me = static_cast<std::int64_t>(i);
    for (std::uint32_t c = list.files[i].firstCluster; geo.ValidCluster(c) && fat.Get(c) != 0;) {
      const std::int64_t o = owner[c];
      if (o == me) break;  // a loop of its own
      if (o == kFolderOwner) {
        found.intoFolders.push_back(i);
        break;
      }
      if (o != kNoOwner) {
        found.meetings.push_back({static_cast<std::size_t>(o), i, c});
        break;
      }
      owner[c] = me;
      const std::uint32_t next = fat.Get(c);
      if (fat.IsEnd(next)) break;
      c = next;
    }
  }
  return found;
}

std::string Count(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool IsIntact(const FatFileEntry& file, const FileChain& chain, std::uint32_t bytesPerCluster) {
  const std::uint64_t need = (std::uint64_t{file.size} + bytesPerCluster - 1) / bytesPerCluster;
  return !chain.loops && chain.clusters.size() == need;
}

class Separation {
 public:
  Separation(BlockDevice& device, const FatGeometry& geo, FatTable& fat, CrossLinkOutcome& outcome)
      : device_(device), geo_(geo), fat_(fat), outcome_(outcome) {}

  Result<void> Run(const FatFileEntry& first, const FatFileEntry& second, std::uint32_t meeting) {
    const FileChain firstChain = FollowChain(geo_, fat_, first.firstCluster);
    const FileChain secondChain = FollowChain(geo_, fat_, second.firstCluster);
    if (firstChain.loops || secondChain.loops) {
      Say(first.path + " and " + second.path + " share clusters, and the chain of " +
          (firstChain.loops ? first.path : second.path) + " runs in a loop: left to fsck.fat.");
      return {};
    }
    // The intact one keeps its chain; the other one gets the copies.
    const bool secondCopies = !IsIntact(second, secondChain, geo_.bytesPerCluster) ||
                              IsIntact(first, firstChain, geo_.bytesPerCluster);
    const FatFileEntry& keeper = secondCopies ? first : second;
    const FatFileEntry& copier = secondCopies ? second : first;
    const std::vector<std::uint32_t>& chain = (secondCopies ? secondChain : firstChain).clusters;
    const auto at = std::find(chain.begin(), chain.end(), meeting);
    if (at == chain.end()) {
      return Error::Invalid("the FAT changed while " + copier.path + " was being read");
    }
    const auto own = static_cast<std::size_t>(at - chain.begin());  // clusters before the shared ones
    const std::size_t shared = chain.size() - own;
    // The clusters the file holds data in (at least its first: a file of
    // no bytes that starts on shared clusters gets one of its own).
    const std::uint64_t need = (std::uint64_t{copier.size} + geo_.bytesPerCluster - 1) / geo_.bytesPerCluster;
    const std::size_t keep = static_cast<std::size_t>(std::clamp<std::uint64_t>(need, 1, chain.size()));
    const std::string pair = keeper.path + " and " + copier.path;
    const std::string sharedText = Count(shared, "cluster", "clusters");
    if (keep <= own) {
      // Everything the file holds lies before the shared clusters: its
      // chain ends with its data, and nothing needs copying.
      fat_.Set(chain[keep - 1], fat_.EndMark());
      TRY(FlushFat());
      TRY(SyncVolume());
      Say(pair + " shared " + sharedText + " past the end of " + copier.path + "'s data: its chain now ends there, " +
          keeper.path + " keeps them.");
      return {};
    }
    const std::size_t copies = keep - own;
    std::vector<std::uint32_t> fresh;
    if (fat_.FindFree(static_cast<std::uint32_t>(copies), fresh) != 0) {
      const std::string noRoom = pair + " share " + sharedText + ": " + copier.path + " needs " +
                                 Count(copies, "free cluster", "free clusters") +
                                 " for its own copy and the volume has " + std::to_string(fat_.FreeCount()) +
                                 "; nothing was copied";
      // Left alone, fsck.fat cuts whichever file it meets second, the
      // intact one too. Ending the other file's chain where the two meet
      // makes the cut fall on the file that was damaged already.
      if (own > 0 && IsIntact(keeper, secondCopies ? firstChain : secondChain, geo_.bytesPerCluster)) {
        fat_.Set(chain[own - 1], fat_.EndMark());
        TRY(FlushFat());
        TRY(SyncVolume());
        Say(noRoom + ", so " + copier.path + "'s chain now ends where the two meet and " + keeper.path +
            " keeps them.");
        return {};
      }
      Say(noRoom + ", so fsck.fat cuts one of the two files.");
      return {};
    }
    TRY(CopyInto(std::span(chain).subspan(own, copies), fresh));
    // Switch the file over to its copies.
    if (own > 0) {
      fat_.Set(chain[own - 1], fresh.front());
      TRY(FlushFat());
      TRY(SyncVolume());
    } else {
      TRY(PointEntryAt(copier, chain.front(), fresh.front()));
    }
    Say(pair + " shared " + sharedText + ": " +
        (copies == shared ? std::string("each now has its own copy.")
                          : copier.path + " now has its own copy of the " + Count(copies, "cluster", "clusters") +
                                " its size reaches, " + keeper.path + " keeps the originals."));
    return {};
  }

 private:
  void Say(std::string line) { outcome_.lines.push_back(std::move(line)); }

  Result<void> FlushFat() {
    outcome_.wrote = true;
    if (const FileStatus st = fat_.Flush(device_); st != 0) return Error::FromErrno(st, "the FAT cannot be written");
    return {};
  }

  Result<void> SyncVolume() {
    if (const FileStatus st = device_.Sync(); st != 0) return Error::FromErrno(st, "the volume cannot be flushed");
    return {};
  }

  // Claims the fresh clusters as one chain no file owns yet and copies the
  // sources' data into them, made durable before any file names them.
  Result<void> CopyInto(std::span<const std::uint32_t> sources, const std::vector<std::uint32_t>& fresh) {
    bool free = false;
    if (const FileStatus st = fat_.EntriesMatch(device_, fresh, free); st != 0) {
      return Error::FromErrno(st, "the FAT cannot be read");
    }
    if (!free) return Error::Invalid("the FAT on disk changed while cross-linked files were given copies");
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      fat_.Set(fresh[i], i + 1 < fresh.size() ? fresh[i + 1] : fat_.EndMark());
    }
    fat_.AdjustFree(-static_cast<std::int64_t>(fresh.size()));
    TRY(FlushFat());
    std::vector<std::uint8_t> data(geo_.bytesPerCluster);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      if (const FileStatus st = device_.ReadAt(geo_.ClusterOffset(sources[i]), data); st != 0) {
        return Error::FromErrno(st, "cluster " + std::to_string(sources[i]) + " cannot be read");
      }
      if (const FileStatus st = device_.WriteAt(geo_.ClusterOffset(fresh[i]), data); st != 0) {
        return Error::FromErrno(st, "cluster " + std::to_string(fresh[i]) + " cannot be written");
      }
    }
    if (const FileStatus st = WriteFsInfo(device_, geo_, fat_); st != 0) {
      return Error::FromErrno(st, "the free count cannot be written");
    }
    return SyncVolume();
  }

  // A file that starts on the shared clusters: its folder entry names the
  // first copy instead, once it is checked to still name the old start.
  Result<void> PointEntryAt(const FatFileEntry& file, std::uint32_t was, std::uint32_t now) {
    FatDirectory dir;
    if (const FileStatus st = dir.Load(device_, geo_, fat_, file.folderCluster); st != 0) {
      return Error::FromErrno(st, "the folder of " + file.path + " cannot be read");
    }
    if (file.slot >= dir.SlotCount()) return Error::Invalid("the folder of " + file.path + " changed");
    const std::span<std::uint8_t> slot = dir.Slot(file.slot);
    const auto entry = ondisk::fat::ReadShortEntry(slot, geo_.width, file.slot * kSlotSize);
    if (!entry || entry->firstCluster != was) return Error::Invalid("the folder entry of " + file.path + " changed");
    ondisk::fat::SetShortEntryFirstCluster(slot, geo_.width, now);
    outcome_.wrote = true;
    if (const FileStatus st = dir.WriteSlots(device_, file.slot, 1); st != 0) {
      return Error::FromErrno(st, "the folder entry of " + file.path + " cannot be written");
    }
    return SyncVolume();
  }

  BlockDevice& device_;
  const FatGeometry& geo_;
  FatTable& fat_;
  CrossLinkOutcome& outcome_;
};

}  // namespace

Result<CrossLinkOutcome> GiveCrossLinkedFilesCopies(BlockDevice& device) {
  const FatGeometry geo = TRY(ReadFatGeometry(device));
  CrossLinkOutcome outcome;
  // Pairs already dealt with, by the places of their entries: each round
  // reads the volume afresh, and a pair left to fsck.fat is met again.
  std::vector<std::pair<FatFileEntry, FatFileEntry>> done;
  std::vector<FatFileEntry> intoFoldersSaid;
  bool foldersSaid = false;
  std::size_t rounds = 0;
  for (;;) {
    FatTable fat;
    if (const FileStatus st = fat.Load(device, geo); st != 0) return Error::FromErrno(st, "the FAT cannot be read");
    const FatFileList list = ListFatFiles(device, geo, fat);
    if (!list.unreadFolders.empty()) {
      outcome.lines.push_back("Cross-linked files were not looked for: the folder " + list.unreadFolders.front() +
                              "; left to fsck.fat.");
      return outcome;
    }
    const Findings found = FindMeetings(geo, fat, list);
    if (found.foldersShare && !foldersSaid) {
      outcome.lines.push_back("Folders share clusters: left to fsck.fat.");
      foldersSaid = true;
    }
    for (std::size_t i : found.intoFolders) {
      const FatFileEntry& f = list.files[i];
      if (std::any_of(intoFoldersSaid.begin(), intoFoldersSaid.end(), [&](const auto& s) { return s.SameEntry(f); })) {
        continue;
      }
      outcome.lines.push_back(f.path + " shares clusters with a folder: left to fsck.fat.");
      intoFoldersSaid.push_back(f);
    }
    const auto next = std::find_if(found.meetings.begin(), found.meetings.end(), [&](const Meeting& m) {
      return std::none_of(done.begin(), done.end(), [&](const auto& d) {
        return d.first.SameEntry(list.files[m.first]) && d.second.SameEntry(list.files[m.second]);
      });
    });
    if (next == found.meetings.end()) return outcome;
    // Each round settles one pair not settled before; the bound keeps a
    // volume with a great many cross-links from being read over and over.
    if (++rounds > 2 * list.files.size() + 16) {
      outcome.lines.push_back("More cross-linked files are left to fsck.fat.");
      return outcome;
    }
    const FatFileEntry& first = list.files[next->first];
    const FatFileEntry& second = list.files[next->second];
    done.emplace_back(first, second);
    Separation separation(device, geo, fat, outcome);
    TRY(separation.Run(first, second, next->cluster));
  }
}

}  // namespace zarnix::platform::files::fat
