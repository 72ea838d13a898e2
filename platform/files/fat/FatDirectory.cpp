#include "platform/files/fat/FatDirectory.h"

#include <cerrno>

#include "platform/files/WinNames.h"
#include "platform/ondisk/FatShortEntry.h"

namespace zarnix::platform::files::fat {
namespace de = ondisk::fat::dirent;
namespace lfn = ondisk::fat::lfn;

bool DirItem::IsFolder() const { return (attributes & de::kAttrDirectory) != 0; }

FileStatus FatDirectory::Load(BlockDevice& device, const FatGeometry& geo, const FatTable& fat,
                              std::uint32_t firstCluster) {
  geo_ = geo;
  clusters_.clear();
  items_.clear();
  if (firstCluster == 0 && geo.width != FatWidth::Fat32) {
    fixedRoot_ = true;
    slots_.assign(std::size_t{geo.rootEntryCount} * kSlotSize, 0);
    if (FileStatus st = device.ReadAt(geo.rootDirSector * geo.bytesPerSector, slots_)) return st;
  } else {
    fixedRoot_ = false;
    std::uint32_t first = firstCluster == 0 ? geo.rootCluster : firstCluster;
    if (FileStatus st = fat.Chain(first, clusters_)) return st;
    std::size_t maxClusters = kMaxFolderSlots * kSlotSize / geo.bytesPerCluster + 1;
    if (clusters_.size() > maxClusters) return EIO;
    slots_.assign(clusters_.size() * geo.bytesPerCluster, 0);
    for (std::size_t i = 0; i < clusters_.size(); ++i) {
      std::span<std::uint8_t> part(slots_.data() + i * geo.bytesPerCluster, geo.bytesPerCluster);
      if (FileStatus st = device.ReadAt(geo.ClusterOffset(clusters_[i]), part)) return st;
    }
  }
  Parse();
  return 0;
}

void FatDirectory::Parse() {
  items_.clear();
  std::u16string pending;
  std::size_t pendingFirst = 0;
  int expected = 0;  // next long-name order expected; 0 = none in progress
  std::uint8_t pendingSum = 0;
  std::size_t count = SlotCount();
  for (std::size_t i = 0; i < count; ++i) {
    std::span<const std::uint8_t> s(slots_.data() + i * kSlotSize, kSlotSize);
    std::uint8_t first = s[0];
    if (first == de::kEndMarker) break;
    if (first == de::kFreeMarker) {
      expected = 0;
      continue;
    }
    const auto fields = ondisk::fat::ReadShortEntry(s, geo_.width, i * kSlotSize);
    if (!fields) break;  // slots are cut whole from the folder: a short one lies past its end
    const std::uint8_t attr = fields->attributes;
    if ((attr & de::kAttrLongNameMask) == de::kAttrLongName) {
      std::uint8_t order = lfn::Order::Get(s);
      int n = order & 0x1F;
      if (order & lfn::kLastEntryFlag) {
        if (n < 1 || n > static_cast<int>(lfn::kMaxEntries)) {
          expected = 0;
          continue;
        }
        pending.assign(static_cast<std::size_t>(n) * lfn::kCharsPerEntry, u'\0');
        pendingFirst = i;
        pendingSum = lfn::Checksum::Get(s);
        expected = n;
      } else if (expected == 0 || n != expected || lfn::Checksum::Get(s) != pendingSum) {
        expected = 0;
        continue;
      }
      std::size_t base = static_cast<std::size_t>(n - 1) * lfn::kCharsPerEntry;
      for (std::size_t k = 0; k < lfn::kCharsPerEntry; ++k) {
        pending[base + k] = static_cast<char16_t>(ondisk::LoadLe<std::uint16_t>(s.data() + lfn::kCharOffsets[k]));
      }
      expected = n - 1;
      if (expected == 0) expected = -1;  // complete: the short entry must follow
      continue;
    }
    DirItem item;
    item.shortSlot = i;
    item.firstSlot = i;
    const auto& raw = fields->name;
    std::copy(raw.begin(), raw.end(), item.shortRaw.begin());
    item.attributes = attr;
    item.caseFlags = static_cast<std::uint8_t>(fields->caseFlags & (kLowerCaseBase | kLowerCaseExt));
    item.firstCluster = fields->firstCluster;
    item.size = fields->fileSize;
    bool complete = expected == -1;
    expected = 0;
    if (attr & de::kAttrVolumeId) continue;
    if (raw[0] == '.') {
      item.isDot = true;
      items_.push_back(item);
      continue;
    }
    if (complete && ondisk::fat::ShortNameChecksum(raw) == pendingSum) {
      std::size_t len = pending.find(u'\0');
      std::u16string name = pending.substr(0, len);
      std::string utf8;
      if (!name.empty() && Utf16ToUtf8(name, utf8)) {
        item.longName = utf8;
        item.firstSlot = pendingFirst;
      }
    }
    items_.push_back(item);
  }
}

int FatDirectory::Find(std::string_view name) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const DirItem& it = items_[i];
    if (it.isDot) continue;
    if ((!it.longName.empty() && SameName(it.longName, name)) || SameName(it.ShortText(), name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool FatDirectory::ShortNameTaken(const ShortName11& name, int exceptItem) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (static_cast<int>(i) == exceptItem) continue;
    if (items_[i].shortRaw == name) return true;
  }
  return false;
}

long FatDirectory::FindFreeRun(std::size_t count) const {
  std::size_t run = 0;
  std::size_t total = SlotCount();
  for (std::size_t i = 0; i < total; ++i) {
    std::uint8_t first = slots_[i * kSlotSize];
    if (first == de::kEndMarker) {
      // everything from here on is free
      std::size_t start = i - run;
      return total - start >= count ? static_cast<long>(start) : -1;
    }
    if (first == de::kFreeMarker) {
      if (++run == count) return static_cast<long>(i + 1 - count);
    } else {
      run = 0;
    }
  }
  return -1;
}

void FatDirectory::AppendCluster(std::uint32_t cluster) {
  clusters_.push_back(cluster);
  slots_.resize(slots_.size() + geo_.bytesPerCluster, 0);
}

std::span<std::uint8_t> FatDirectory::Slot(std::size_t index) {
  return {slots_.data() + index * kSlotSize, kSlotSize};
}

std::uint64_t FatDirectory::SlotOffset(std::size_t index) const {
  std::uint64_t byte = std::uint64_t{index} * kSlotSize;
  if (fixedRoot_) return geo_.rootDirSector * geo_.bytesPerSector + byte;
  std::size_t ci = static_cast<std::size_t>(byte / geo_.bytesPerCluster);
  return geo_.ClusterOffset(clusters_[ci]) + byte % geo_.bytesPerCluster;
}

FileStatus FatDirectory::WriteSlots(BlockDevice& device, std::size_t first, std::size_t count) {
  // Neighbouring slots in one cluster go out in one write.
  std::size_t i = first;
  while (i < first + count) {
    std::size_t j = i + 1;
    while (j < first + count && SlotOffset(j) == SlotOffset(j - 1) + kSlotSize) ++j;
    std::span<const std::uint8_t> data(slots_.data() + i * kSlotSize, (j - i) * kSlotSize);
    if (FileStatus st = device.WriteAt(SlotOffset(i), data)) return st;
    i = j;
  }
  return 0;
}

}  // namespace zarnix::platform::files::fat
