// Every file of a FAT volume with the place of its entry, read folder by
// folder from the root. The check uses it to find files whose chains meet
// and to learn what a correction did to each file's size; a file is known
// by the place of its entry, which a checker's renaming leaves alone.
//
// Each folder is read once: a folder reached again (a loop in the tree) or
// one whose chain cannot be followed is listed as unread, and the walk goes
// on with the rest, so a damaged tree never makes it run on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/BlockDevice.h"
#include "platform/Result.h"
#include "platform/files/fat/FatTable.h"

namespace zarnix::platform::files::fat {

struct FatFileEntry {
  std::string path;                 // from the root, "\\DIR\\FILE.TXT"
  std::uint32_t folderCluster = 0;  // first cluster of the folder holding the entry; 0 for the root
  std::size_t slot = 0;             // the short entry's slot in that folder
  std::uint32_t firstCluster = 0;
  std::uint32_t size = 0;

  bool SameEntry(const FatFileEntry& other) const {
    return folderCluster == other.folderCluster && slot == other.slot;
  }
};

struct FatFileList {
  std::vector<FatFileEntry> files;
  std::vector<std::uint32_t> foldersRead;     // their first clusters as entries give them (0: the root)
  std::vector<std::uint32_t> folderClusters;  // the clusters of every folder read (not the fixed root)
  std::vector<std::string> unreadFolders;     // "\\DIR: why"
};

// A folder that cannot be read (its chain broken, the device failing) is
// listed in unreadFolders; the list is then partial.
FatFileList ListFatFiles(BlockDevice& device, const FatGeometry& geo, const FatTable& fat);

// The same with the volume's geometry and table read first.
Result<FatFileList> ListFatFiles(BlockDevice& device);

}  // namespace zarnix::platform::files::fat
