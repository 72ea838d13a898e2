/*
 * Loads one FAT folder's raw 32-byte slots into a single buffer and parses them into items, each
 * short entry paired with the long-name pieces stored just before it. Slots come from the fixed
 * FAT12/16 root area or from the folder's cluster chain, whose cluster list is kept so SlotOffset
 * can map any slot back to its byte on the volume. Find and ShortNameTaken search the parsed
 * items. FindFreeRun, Slot and WriteSlots let a caller edit slots in memory and write them back,
 * after which Parse must run again so the items match the edited slots.
 */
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
  // Cluster 0 names the root. Only FAT12/16 keep it in a fixed area of rootEntryCount slots; on
  // FAT32 it is an ordinary chain starting at rootCluster.
  if (firstCluster == 0 && geo.width != FatWidth::Fat32) {
    fixedRoot_ = true;
    slots_.assign(std::size_t{geo.rootEntryCount} * kSlotSize, 0);
    if (FileStatus st = device.ReadAt(geo.rootDirSector * geo.bytesPerSector, slots_)) return st;
  } else {
    fixedRoot_ = false;
    std::uint32_t first = firstCluster == 0 ? geo.rootCluster : firstCluster;
    if (FileStatus st = fat.Chain(first, clusters_)) return st;
    // The chain is capped before any buffer is sized. With 4096-byte clusters the cap is 65536 *
    // 32 / 4096 + 1 = 513 clusters, so a 514-cluster chain fails with EIO instead of allocating
    // past the largest legal folder.
    std::size_t maxClusters = kMaxFolderSlots * kSlotSize / geo.bytesPerCluster + 1;
    if (clusters_.size() > maxClusters) return EIO;
    slots_.assign(clusters_.size() * geo.bytesPerCluster, 0);
    // Clusters in a row are read together: a folder is read again for
    // every file looked up in it.
    for (std::size_t i = 0; i < clusters_.size();) {
      // Counts clusters that follow each other on the volume: a chain 10, 11, 12, 20 is read as
      // one 3-cluster read and then one 1-cluster read.
      std::size_t run = 1;
      while (i + run < clusters_.size() && clusters_[i + run] == clusters_[i] + run) ++run;
      std::span<std::uint8_t> part(slots_.data() + i * geo.bytesPerCluster, run * geo.bytesPerCluster);
      if (FileStatus st = device.ReadAt(geo.ClusterOffset(clusters_[i]), part)) return st;
      i += run;
    }
  }
  Parse();
  return 0;
}

namespace {

// The long-name entries in front of a short entry, collected last piece
// first as they are stored. A piece out of order, or with another
// checksum, drops what was collected.
class LongNameParts {
 public:
  void Drop() { expected_ = 0; }

  void Add(std::span<const std::uint8_t> slot, std::size_t index) {
    const std::uint8_t order = lfn::Order::Get(slot);
    // The low five bits hold the piece number, and the flag marks the piece stored first, which is
    // the last part of the name. A 20-unit name with 13 units per piece is stored as piece 2
    // flagged, then piece 1.
    const int n = order & 0x1F;
    if (order & lfn::kLastEntryFlag) {
      if (n < 1 || n > static_cast<int>(lfn::kMaxEntries)) return Drop();
      // Pre-filled with zeros, so a name that ends early is cut at its terminator by GiveTo's
      // find.
      units_.assign(static_cast<std::size_t>(n) * lfn::kCharsPerEntry, u'\0');
      firstSlot_ = index;
      checksum_ = lfn::Checksum::Get(slot);
      expected_ = n;
    } else if (expected_ <= 0 || n != expected_ || lfn::Checksum::Get(slot) != checksum_) {
      return Drop();
    }
    // Each piece fills its own fixed window, so piece n lands at units (n - 1) * kCharsPerEntry
    // onward, whatever order the pieces arrive in.
    const std::size_t base = static_cast<std::size_t>(n - 1) * lfn::kCharsPerEntry;
    for (std::size_t k = 0; k < lfn::kCharsPerEntry; ++k) {
      units_[base + k] = static_cast<char16_t>(ondisk::LoadLe<std::uint16_t>(slot.data() + lfn::kCharOffsets[k]));
    }
    expected_ = n - 1;
    if (expected_ == 0) expected_ = -1;  // complete: the short entry must follow
  }

  // Gives the item its long name when the pieces are complete and belong
  // to its short name; either way the collection ends here.
  void GiveTo(DirItem& item) {
    const bool complete = expected_ == -1;
    Drop();
    // Long names left over from a deleted or renamed short entry fail this checksum test and are
    // ignored, so the item keeps only its short name.
    if (!complete || ondisk::fat::ShortNameChecksum(item.shortRaw) != checksum_) return;
    const std::u16string name = units_.substr(0, units_.find(u'\0'));
    std::string utf8;
    // A name that is empty or not valid UTF-16 leaves the item with its short name only.
    if (name.empty() || !Utf16ToUtf8(name, utf8)) return;
    item.longName = utf8;
    // firstSlot moves back to the first long piece, so RemoveEntry frees the pieces together with
    // the short slot.
    item.firstSlot = firstSlot_;
  }

 private:
  std::u16string units_;
  std::size_t firstSlot_ = 0;
  int expected_ = 0;  // next piece expected; 0 = none in progress, -1 = complete
  std::uint8_t checksum_ = 0;
};

}  // namespace

void FatDirectory::Parse() {
  items_.clear();
  LongNameParts longName;
  const std::size_t count = SlotCount();
  for (std::size_t i = 0; i < count; ++i) {
    std::span<const std::uint8_t> s(slots_.data() + i * kSlotSize, kSlotSize);
    const std::uint8_t first = s[0];
    // Entries after the end marker are never parsed, even if their bytes look valid.
    if (first == de::kEndMarker) break;
    if (first == de::kFreeMarker) {
      // A free slot between long pieces and their short entry breaks the pairing.
      longName.Drop();
      continue;
    }
    const auto fields = ondisk::fat::ReadShortEntry(s, geo_.width, i * kSlotSize);
    if (!fields) break;  // slots are cut whole from the folder: a short one lies past its end
    const std::uint8_t attr = fields->attributes;
    if ((attr & de::kAttrLongNameMask) == de::kAttrLongName) {
      longName.Add(s, i);
      continue;
    }
    DirItem item;
    item.shortSlot = i;
    item.firstSlot = i;
    std::copy(fields->name.begin(), fields->name.end(), item.shortRaw.begin());
    item.attributes = attr;
    // Only the two lower-case bits are kept; the other bits of that byte are not used by
    // ShortText.
    item.caseFlags = static_cast<std::uint8_t>(fields->caseFlags & (kLowerCaseBase | kLowerCaseExt));
    item.firstCluster = fields->firstCluster;
    item.size = fields->fileSize;
    // A volume label is not an item, and it ends any long name gathered before it.
    if (attr & de::kAttrVolumeId) {
      longName.Drop();
      continue;
    }
    // "." and ".." never take a long name, and any pieces collected before them are discarded.
    if (item.shortRaw[0] == '.') {
      longName.Drop();
      item.isDot = true;
    } else {
      longName.GiveTo(item);
    }
    items_.push_back(item);
  }
}

int FatDirectory::Find(std::string_view name) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const DirItem& it = items_[i];
    if (it.isDot) continue;
    // The long name is tried first, then the short text; the first matching item in slot order
    // wins, so duplicates later in the folder are never found.
    if ((!it.longName.empty() && SameName(it.longName, name)) || SameName(it.ShortText(), name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool FatDirectory::ShortNameTaken(const ShortName11& name, int exceptItem) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // Lets a rename ignore the item being renamed, so it may keep its own short name.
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
    // A free run that reaches the end marker goes on to the end of the buffer. With 128 slots, the
    // marker at slot 120 and 2 free slots before it, start is 118 and 10 slots fit, so a request
    // for 3 returns 118.
    if (first == de::kEndMarker) {
      // everything from here on is free
      std::size_t start = i - run;
      return total - start >= count ? static_cast<long>(start) : -1;
    }
    if (first == de::kFreeMarker) {
      // The run is returned as soon as it is long enough, so the earliest fitting run is used.
      if (++run == count) return static_cast<long>(i + 1 - count);
    } else {
      run = 0;
    }
  }
  return -1;
}

void FatDirectory::AppendCluster(std::uint32_t cluster) {
  // The new slots start zeroed and are not parsed here; the caller has already zeroed the cluster
  // on disk, so memory and volume agree.
  clusters_.push_back(cluster);
  slots_.resize(slots_.size() + geo_.bytesPerCluster, 0);
}

std::span<std::uint8_t> FatDirectory::Slot(std::size_t index) {
  return {slots_.data() + index * kSlotSize, kSlotSize};
}

std::uint64_t FatDirectory::SlotOffset(std::size_t index) const {
  std::uint64_t byte = std::uint64_t{index} * kSlotSize;
  // The fixed root is one contiguous area, so its slots need no cluster lookup.
  if (fixedRoot_) return geo_.rootDirSector * geo_.bytesPerSector + byte;
  // With 4096-byte clusters, slot 130 is byte 4160, so it lies in the folder's second cluster at
  // offset 64.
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
