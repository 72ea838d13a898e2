#include "platform/files/fat/FatFileList.h"

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/files/fat/FatDirectory.h"
#include "platform/files/fat/FatGeometry.h"

namespace zarnix::platform::files::fat {

FatFileList ListFatFiles(BlockDevice& device, const FatGeometry& geo, const FatTable& fat) {
  FatFileList out;
  struct Pending {
    std::uint32_t first;  // 0: the root
    std::string path;     // "" for the root
  };
  std::vector<Pending> folders = {{0, ""}};
  std::set<std::uint32_t> seen;
  // A tree has at most one folder per cluster (and the fixed root).
  const std::size_t maxFolders = std::size_t{geo.clusterCount} + 1;
  std::size_t loaded = 0;
  while (!folders.empty()) {
    const Pending folder = std::move(folders.back());
    folders.pop_back();
    const std::string shown = folder.path.empty() ? "\\" : folder.path;
    if (folder.first != 0 && !seen.insert(folder.first).second) {
      out.unreadFolders.push_back(shown + ": reached a second time");
      continue;
    }
    if (++loaded > maxFolders) {
      out.unreadFolders.push_back(shown + ": more folders than the volume has clusters");
      break;
    }
    FatDirectory dir;
    if (const FileStatus st = dir.Load(device, geo, fat, folder.first); st != 0) {
      const std::string why = st == EIO ? "its chain cannot be followed" : std::strerror(st);
      out.unreadFolders.push_back(shown + ": " + why);
      continue;
    }
    // The FAT32 root goes by its cluster too: an entry leading back to it
    // is a loop like any other.
    if (folder.first == 0 && !dir.IsFixedRoot()) seen.insert(dir.FirstCluster());
    out.foldersRead.push_back(folder.first);
    out.folderClusters.insert(out.folderClusters.end(), dir.Clusters().begin(), dir.Clusters().end());
    for (const DirItem& item : dir.Items()) {
      if (item.isDot) continue;
      const std::string path = folder.path + "\\" + item.DisplayName();
      if (item.IsFolder()) {
        // A folder entry without clusters has nothing to read (and 0 would
        // be taken for the root).
        if (item.firstCluster != 0) folders.push_back({item.firstCluster, path});
        continue;
      }
      out.files.push_back({path, folder.first, item.shortSlot, item.firstCluster, item.size});
    }
  }
  return out;
}

Result<FatFileList> ListFatFiles(BlockDevice& device) {
  const FatGeometry geo = TRY(ReadFatGeometry(device));
  FatTable fat;
  if (const FileStatus st = fat.Load(device, geo); st != 0) return Error::FromErrno(st, "the FAT cannot be read");
  return ListFatFiles(device, geo, fat);
}

}  // namespace zarnix::platform::files::fat
