// Single directory slots of a FAT folder, found and read without loading
// and parsing the whole folder: a move touches one entry, and the folders
// a defragment walks may hold tens of thousands of them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/BlockDevice.h"
#include "platform/files/fat/FatDirectory.h"
#include "platform/files/fat/FatTable.h"

namespace zarnix::platform::ntctl {

// Where the slots of one folder lie on the volume.
class FatFolderSlots {
 public:
  // The fixed root of FAT12/16 (folderCluster 0), or the folder whose
  // chain starts at folderCluster (0 on FAT32: the root cluster).
  int Locate(const files::fat::FatGeometry& geo, const files::fat::FatTable& fat, std::uint32_t folderCluster);
  std::size_t SlotCount() const;
  const std::vector<std::uint32_t>& Clusters() const { return clusters_; }
  // Reads or writes slots [first, first + count) (within SlotCount()),
  // a run of neighbouring slots at a time.
  IoStatus Read(BlockDevice& device, std::size_t first, std::size_t count, std::span<std::uint8_t> out) const;
  IoStatus Write(BlockDevice& device, std::size_t first, std::span<const std::uint8_t> data) const;

 private:
  std::uint64_t Offset(std::size_t slot) const;
  files::fat::FatGeometry geo_;
  bool fixedRoot_ = false;
  std::vector<std::uint32_t> clusters_;
};

// The entries of a loaded folder by name (long or short, in the case-blind
// comparison Windows makes), for finding one without parsing the folder
// again. A hit is only a guess: the caller checks that the entry's slots
// still hold the name (NameBytesMatch) before trusting it.
class FatFolderNames {
 public:
  struct Entry {
    std::size_t FirstSlot = 0;  // first long-name slot, or ShortSlot
    std::size_t ShortSlot = 0;
    std::size_t BytesAt = 0;  // where its slots as loaded start in the folder's bytes
  };
  // False when a name in the folder cannot be indexed (not valid text):
  // the folder is then searched the slow way.
  bool Build(files::fat::FatDirectory& dir);
  // nullptr when no entry has that name, or the name is not valid text.
  const Entry* Find(std::string_view name) const;
  // Whether `now` (the entry's slots as the volume holds them) still names
  // the entry: every long-name slot the same, the short name and attribute
  // bytes the same (a move changes the first cluster there, nothing else).
  bool NameBytesMatch(const Entry& e, std::span<const std::uint8_t> now) const;
  std::size_t EntryCount() const { return entries_.size(); }

 private:
  std::unordered_map<std::u16string, std::size_t> byName_;
  std::vector<Entry> entries_;
  // The slots of every entry as loaded, one after another: one block per
  // folder instead of one per entry, as folders are indexed again and
  // again over a pass.
  std::vector<std::uint8_t> slotBytes_;
};

}  // namespace zarnix::platform::ntctl
