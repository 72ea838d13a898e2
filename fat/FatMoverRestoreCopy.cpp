// Deleting the stale swap-file copies of the Windows Me restore folder.
#include <algorithm>
#include <map>
#include <vector>

#include "fat/FatMover.h"
#include "engine/MapModel.h"
#include "engine/IndexCast.h"
#include "infra/ErrorState.h"
#include "platform/ondisk/FatLayout.h"

namespace zarnix::fat {

namespace {

namespace od = ondisk::fat;

using engine::AsIndex;

constexpr std::size_t kEntryBytes = od::dirent::kSize;

std::uint8_t ShortNameChecksum(const std::string& name) {
  std::uint8_t sum = 0;
  for (const char ch : name) {
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<unsigned char>(ch));
  }
  return sum;
}

}  // namespace

bool FatMover::DeleteRestoreCopy(const engine::EngineState::RestoreCopy& copy) {
  if (!begun_ || copy.ShortName.size() != 11 || copy.FirstCluster < 2 || copy.FirstCluster > s_.LastCluster)
    return false;
  const std::int64_t perSector = s_.DirEntriesPerSector;
  if (perSector <= 0 || s_.BytesPerSector < static_cast<std::int32_t>(kEntryBytes)) return false;
  // Its chain is freed once the entry's deletion is durable: a waiting
  // folder's source (which may still be the folder on disk) must not name
  // it by then, so the group finishes first.
  if (!CommitPending()) return false;
  // The sectors touched, read once and written back once each.
  std::map<std::uint32_t, std::vector<std::uint8_t>> sectors;
  bool readFailed = false;
  auto entryAt = [&](std::int64_t index) -> std::span<std::uint8_t> {
    std::uint32_t sector = 0;
    if (index < 0 || !LocateEntryIn(copy.FolderNumber, index, sector)) return {};
    auto it = sectors.find(sector);
    if (it == sectors.end()) {
      std::vector<std::uint8_t> buf(AsIndex(s_.BytesPerSector));
      if (!io_.ReadSectors(sector, buf, 1)) {
        readFailed = true;
        return {};
      }
      it = sectors.emplace(sector, std::move(buf)).first;
    }
    return std::span<std::uint8_t>(it->second).subspan(AsIndex((index % perSector) * static_cast<std::int64_t>(kEntryBytes)),
                                                        kEntryBytes);
  };

  const std::span<std::uint8_t> entry = entryAt(copy.EntryIndex);
  if (entry.empty()) {
    if (readFailed) AddErrorSource(s_.Errors, "FDSW");
    return false;
  }
  std::uint32_t cluster = od::dirent::FirstClusterLow::Get(entry);
  if (s_.IsFat32) cluster |= static_cast<std::uint32_t>(od::dirent::FirstClusterHigh::Get(entry)) << 16;
  const bool same = std::equal(copy.ShortName.begin(), copy.ShortName.end(), entry.begin()) &&
                    cluster == static_cast<std::uint32_t>(copy.FirstCluster) &&
                    (od::dirent::Attributes::Get(entry) & od::dirent::kAttrDirectory) == 0;
  if (!same) return false;

  // The long-name parts just before the entry go with it, or a checker
  // would find them orphaned.
  const std::uint8_t checksum = ShortNameChecksum(copy.ShortName);
  for (std::int64_t i = copy.EntryIndex - 1; i >= 0 && i >= copy.EntryIndex - static_cast<std::int64_t>(od::lfn::kMaxEntries); --i) {
    const std::span<std::uint8_t> part = entryAt(i);
    if (part.empty() || part[0] == od::dirent::kFreeMarker || part[0] == 0 ||
        od::lfn::Attributes::Get(part) != od::dirent::kAttrLongName || od::lfn::Checksum::Get(part) != checksum) {
      break;
    }
    part[0] = od::dirent::kFreeMarker;
  }
  if (readFailed) {
    AddErrorSource(s_.Errors, "FDSW");
    return false;
  }
  entry[0] = od::dirent::kFreeMarker;

  engine::RunList runs;
  if (!ReadChain(copy.FirstCluster, runs)) return false;
  for (const auto& [sector, data] : sectors) {
    if (!WriteThrough(sector, data, 1, kKindData)) {
      AddErrorSource(s_.Errors, "FDSW");
      return false;
    }
  }
  unsynced_ = true;
  if (!Durable()) {
    // The entry may be gone already: the chain stays allocated (lost
    // clusters at worst).
    AddErrorSource(s_.Errors, "FDSW");
    return false;
  }
  if (!FreeChain(runs)) {
    AddErrorSource(s_.Errors, "FDSW");
    return false;
  }
  engine::MarkRunsFreed(s_, runs, false);
  return true;
}

}  // namespace zarnix::fat
