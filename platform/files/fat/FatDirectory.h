// One FAT folder loaded into memory: its raw 32-byte slots, where each slot
// lives on the volume, and the entries parsed from them (a short entry with
// the long-name entries that belong to it when their order and checksum
// agree). Slots are written back one by one at their own place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/DriveFiles.h"
#include "platform/files/ShortNames.h"
#include "platform/files/fat/FatTable.h"

namespace zarnix::platform::files::fat {

inline constexpr std::size_t kSlotSize = 32;
inline constexpr std::size_t kMaxFolderSlots = 65536;  // 2 MB, the most a FAT folder may hold

struct DirItem {
  std::size_t firstSlot = 0;  // first long-name slot, or shortSlot
  std::size_t shortSlot = 0;
  std::string longName;   // empty when the entry has none
  ShortName11 shortRaw{};
  std::uint8_t caseFlags = 0;
  std::uint8_t attributes = 0;
  std::uint32_t firstCluster = 0;
  std::uint32_t size = 0;
  bool isDot = false;  // "." or ".."

  bool IsFolder() const;
  std::string ShortText() const { return ShortNameText(shortRaw, caseFlags); }
  std::string DisplayName() const { return longName.empty() ? ShortText() : longName; }
};

class FatDirectory {
 public:
  // The fixed root folder of FAT12/16, or the folder whose chain starts at
  // firstCluster (0 on FAT32 means the root cluster).
  FileStatus Load(BlockDevice& device, const FatGeometry& geo, const FatTable& fat, std::uint32_t firstCluster);

  bool IsFixedRoot() const { return fixedRoot_; }
  std::uint32_t FirstCluster() const { return clusters_.empty() ? 0 : clusters_.front(); }
  const std::vector<std::uint32_t>& Clusters() const { return clusters_; }
  const std::vector<DirItem>& Items() const { return items_; }
  std::size_t SlotCount() const { return slots_.size() / kSlotSize; }

  // The item named name (long or short, any case); -1 when none.
  int Find(std::string_view name) const;
  bool ShortNameTaken(const ShortName11& name, int exceptItem = -1) const;

  // The first run of count free slots; -1 when the folder must grow first.
  long FindFreeRun(std::size_t count) const;
  // Appends one zeroed cluster (already claimed in the FAT by the caller).
  void AppendCluster(std::uint32_t cluster);

  std::span<std::uint8_t> Slot(std::size_t index);
  // Writes slots [first, first + count) to the volume.
  FileStatus WriteSlots(BlockDevice& device, std::size_t first, std::size_t count);

  // Re-parses the items after slots were changed in memory.
  void Parse();

 private:
  std::uint64_t SlotOffset(std::size_t index) const;

  FatGeometry geo_;
  bool fixedRoot_ = false;
  std::vector<std::uint32_t> clusters_;
  std::vector<std::uint8_t> slots_;
  std::vector<DirItem> items_;
};

}  // namespace zarnix::platform::files::fat
