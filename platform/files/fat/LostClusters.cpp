#include "platform/files/fat/LostClusters.h"

#include <vector>

#include "platform/files/fat/FatDirectory.h"
#include "platform/files/fat/FatGeometry.h"
#include "platform/files/fat/FatTable.h"

namespace zarnix::platform::files::fat {
namespace {

std::uint32_t BadMark(FatWidth width) {
  switch (width) {
    case FatWidth::Fat12: return 0xFF7;
    case FatWidth::Fat16: return 0xFFF7;
    case FatWidth::Fat32: return 0x0FFFFFF7;
  }
  return 0;
}

// Every cluster reached from the root, each once; false on damage.
Result<std::vector<bool>> ReachedClusters(BlockDevice& device, const FatGeometry& geo, const FatTable& fat) {
  std::vector<bool> reached(std::size_t{geo.clusterCount} + 2, false);
  auto claim = [&](const std::vector<std::uint32_t>& clusters) -> Result<void> {
    for (std::uint32_t c : clusters) {
      if (reached[c]) return Error::Invalid("cluster " + std::to_string(c) + " is reached twice (cross-linked)");
      reached[c] = true;
    }
    return {};
  };
  // Folders to read, by first cluster (0: the root). Each folder's clusters
  // are claimed when it is loaded, so a folder loop ends as a cross-link.
  std::vector<std::uint32_t> folders = {0};
  while (!folders.empty()) {
    const std::uint32_t first = folders.back();
    folders.pop_back();
    FatDirectory dir;
    if (FileStatus st = dir.Load(device, geo, fat, first); st != 0) {
      return Error::FromErrno(st, "folder at cluster " + std::to_string(first) + " cannot be read");
    }
    if (auto r = claim(dir.Clusters()); !r) return r.release_error();
    for (const DirItem& item : dir.Items()) {
      if (item.isDot || item.firstCluster == 0) continue;
      if (item.IsFolder()) {
        folders.push_back(item.firstCluster);
        continue;
      }
      std::vector<std::uint32_t> chain;
      if (fat.Chain(item.firstCluster, chain) != 0) {
        return Error::Invalid("the chain of " + item.DisplayName() + " is broken");
      }
      if (auto r = claim(chain); !r) return r.release_error();
    }
  }
  return reached;
}

}  // namespace

Result<LostClusterCount> RepairLostClusters(BlockDevice& device, bool fix) {
  const FatGeometry geo = TRY(ReadFatGeometry(device));
  FatTable fat;
  if (FileStatus st = fat.Load(device, geo); st != 0) return Error::FromErrno(st, "the FAT cannot be read");
  auto reached = ReachedClusters(device, geo, fat);
  if (!reached) return std::move(reached).error().Prefixed("not repaired");
  LostClusterCount count;
  const std::uint32_t bad = BadMark(geo.width);
  // Heads first: a lost cluster no other lost cluster points at.
  std::vector<bool> pointedAt(std::size_t{geo.clusterCount} + 2, false);
  std::vector<std::uint32_t> lost;
  for (std::uint32_t c = 2; c <= geo.LastCluster(); ++c) {
    const std::uint32_t v = fat.Get(c);
    if (v == 0 || v == bad || (*reached)[c]) continue;
    lost.push_back(c);
    if (geo.ValidCluster(v)) pointedAt[v] = true;
  }
  for (std::uint32_t c : lost) {
    ++count.clusters;
    if (!pointedAt[c]) ++count.chains;
  }
  if (!fix || lost.empty()) return count;
  for (std::uint32_t c : lost) fat.Set(c, 0);
  fat.AdjustFree(static_cast<std::int64_t>(lost.size()));
  if (FileStatus st = fat.Flush(device); st != 0) return Error::FromErrno(st, "the FAT cannot be written");
  if (FileStatus st = WriteFsInfo(device, geo, fat); st != 0) {
    return Error::FromErrno(st, "the free count cannot be written");
  }
  if (FileStatus st = device.Sync(); st != 0) return Error::FromErrno(st, "the volume cannot be flushed");
  return count;
}

}  // namespace zarnix::platform::files::fat
