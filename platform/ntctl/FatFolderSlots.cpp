#include "platform/ntctl/FatFolderSlots.h"

#include <algorithm>

#include "platform/files/WinNames.h"
#include "platform/text/Utf16.h"

namespace zarnix::platform::ntctl {

using files::fat::kSlotSize;

int FatFolderSlots::Locate(const files::fat::FatGeometry& geo, const files::fat::FatTable& fat,
                           std::uint32_t folderCluster) {
  geo_ = geo;
  clusters_.clear();
  fixedRoot_ = folderCluster == 0 && geo.width != files::fat::FatWidth::Fat32;
  if (fixedRoot_) return 0;
  if (const int e = fat.Chain(folderCluster == 0 ? geo.rootCluster : folderCluster, clusters_); e != 0) return e;
  // No folder holds more slots than FAT allows; a longer chain is damage.
  if (clusters_.size() > files::fat::kMaxFolderSlots * kSlotSize / geo.bytesPerCluster + 1) return EIO;
  return 0;
}

std::size_t FatFolderSlots::SlotCount() const {
  if (fixedRoot_) return geo_.rootEntryCount;
  return clusters_.size() * geo_.bytesPerCluster / kSlotSize;
}

std::uint64_t FatFolderSlots::Offset(std::size_t slot) const {
  const std::uint64_t byte = std::uint64_t{slot} * kSlotSize;
  if (fixedRoot_) return geo_.rootDirSector * geo_.bytesPerSector + byte;
  return geo_.ClusterOffset(clusters_[static_cast<std::size_t>(byte / geo_.bytesPerCluster)]) +
         byte % geo_.bytesPerCluster;
}

IoStatus FatFolderSlots::Read(BlockDevice& device, std::size_t first, std::size_t count,
                              std::span<std::uint8_t> out) const {
  if (first + count > SlotCount() || out.size() < count * kSlotSize) return EINVAL;
  for (std::size_t i = first; i < first + count;) {
    std::size_t j = i + 1;
    while (j < first + count && Offset(j) == Offset(j - 1) + kSlotSize) ++j;
    if (IoStatus st = device.ReadAt(Offset(i), out.subspan((i - first) * kSlotSize, (j - i) * kSlotSize))) return st;
    i = j;
  }
  return 0;
}

IoStatus FatFolderSlots::Write(BlockDevice& device, std::size_t first, std::span<const std::uint8_t> data) const {
  const std::size_t count = data.size() / kSlotSize;
  if (data.size() % kSlotSize != 0 || first + count > SlotCount()) return EINVAL;
  for (std::size_t i = first; i < first + count;) {
    std::size_t j = i + 1;
    while (j < first + count && Offset(j) == Offset(j - 1) + kSlotSize) ++j;
    if (IoStatus st = device.WriteAt(Offset(i), data.subspan((i - first) * kSlotSize, (j - i) * kSlotSize))) return st;
    i = j;
  }
  return 0;
}

namespace {

// Upcased in place: a folder's every name passes through here each time
// the folder is indexed.
bool NameKey(std::string_view name, std::u16string& key) {
  if (!Utf8ToUtf16(name, key)) return false;
  for (char16_t& c : key) c = files::UpcaseUnit(c);
  return true;
}

}  // namespace

bool FatFolderNames::Build(files::fat::FatDirectory& dir) {
  byName_.clear();
  entries_.clear();
  slotBytes_.clear();
  byName_.reserve(2 * dir.Items().size());
  entries_.reserve(dir.Items().size());
  std::u16string key;
  for (const files::fat::DirItem& item : dir.Items()) {
    if (item.isDot) continue;
    const std::size_t index = entries_.size();
    entries_.push_back({item.firstSlot, item.shortSlot, slotBytes_.size()});
    for (std::size_t s = item.firstSlot; s <= item.shortSlot; ++s) {
      const std::span<const std::uint8_t> slot = dir.Slot(s);
      slotBytes_.insert(slotBytes_.end(), slot.begin(), slot.end());
    }
    // In folder order, the long name before the short one, the first
    // holder of a name keeping it: the order a search entry by entry uses.
    if (!item.longName.empty()) {
      if (!NameKey(item.longName, key)) return false;
      byName_.emplace(key, index);
    }
    if (!NameKey(item.ShortText(), key)) return false;
    byName_.emplace(key, index);
  }
  return true;
}

const FatFolderNames::Entry* FatFolderNames::Find(std::string_view name) const {
  std::u16string key;
  if (!NameKey(name, key)) return nullptr;
  const auto it = byName_.find(key);
  return it == byName_.end() ? nullptr : &entries_[it->second];
}

bool FatFolderNames::NameBytesMatch(const Entry& e, std::span<const std::uint8_t> now) const {
  const std::size_t size = (e.ShortSlot - e.FirstSlot + 1) * kSlotSize;
  if (now.size() != size || e.BytesAt + size > slotBytes_.size()) return false;
  const std::size_t shortAt = size - kSlotSize;
  return std::equal(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(shortAt + 12),
                    slotBytes_.begin() + static_cast<std::ptrdiff_t>(e.BytesAt));
}

}  // namespace zarnix::platform::ntctl
