#include "platform/check/FileCuts.h"

#include <map>
#include <set>
#include <utility>

namespace zarnix::platform::check {

std::string FileCut::Describe() const {
  if (!sizeAfter) return path + " (" + std::to_string(sizeBefore) + " bytes) was removed.";
  return path + " was cut from " + std::to_string(sizeBefore) + " to " + std::to_string(*sizeAfter) + " bytes.";
}

std::vector<FileCut> FilesCut(const files::fat::FatFileList& before, const files::fat::FatFileList& after) {
  std::map<std::pair<std::uint32_t, std::size_t>, std::uint32_t> sizeAfter;
  for (const files::fat::FatFileEntry& f : after.files) sizeAfter[{f.folderCluster, f.slot}] = f.size;
  // A folder not read afterwards says nothing about its files.
  const std::set<std::uint32_t> readAfter(after.foldersRead.begin(), after.foldersRead.end());
  std::vector<FileCut> cuts;
  for (const files::fat::FatFileEntry& was : before.files) {
    if (!readAfter.contains(was.folderCluster)) continue;
    const auto now = sizeAfter.find({was.folderCluster, was.slot});
    if (now == sizeAfter.end()) {
      cuts.push_back({was.path, was.size, std::nullopt});
    } else if (now->second < was.size) {
      cuts.push_back({was.path, was.size, now->second});
    }
  }
  return cuts;
}

}  // namespace zarnix::platform::check
