#include "platform/machine/PartitionTable.h"

#include <array>
#include <set>

#include "platform/machine/VolumeProbe.h"
#include "platform/ondisk/MbrLayout.h"

namespace zarnix::platform {
namespace {

namespace mbr = ondisk::mbr;

struct RawEntry {
  std::uint8_t status = 0;
  std::uint8_t type = 0;
  std::uint32_t firstLba = 0;
  std::uint32_t count = 0;
};

std::array<RawEntry, mbr::kEntryCount> Entries(std::span<const std::uint8_t> sector) {
  std::array<RawEntry, mbr::kEntryCount> out{};
  for (std::size_t i = 0; i < mbr::kEntryCount; ++i) {
    auto e = sector.subspan(mbr::kTableOffset + i * mbr::kEntrySize, mbr::kEntrySize);
    out[i].status = mbr::entry::Status::Get(e);
    out[i].type = mbr::entry::Type::Get(e);
    out[i].firstLba = mbr::entry::FirstLba::Get(e);
    out[i].count = mbr::entry::SectorCount::Get(e);
  }
  return out;
}

bool ReadSector(BlockDevice& disk, std::uint64_t lba, std::array<std::uint8_t, mbr::kSectorSize>& buf) {
  if (lba > disk.SizeBytes() / mbr::kSectorSize) return false;
  return disk.ReadAt(lba * mbr::kSectorSize, buf) == 0;
}

// A sector is taken for a partition table when it carries the signature,
// is not itself a volume boot sector, and every used slot is plausible.
bool LooksLikeMbr(std::span<const std::uint8_t> sector) {
  if (mbr::Signature::Get(sector) != mbr::kSignature) return false;
  if (ProbeBootSector(sector).kind != VolumeKind::None) return false;
  bool any = false;
  for (const auto& e : Entries(sector)) {
    if (e.type == 0) continue;
    if (e.status != 0x00 && e.status != 0x80) return false;
    any = true;
  }
  return any;
}

// Adds the partition an entry describes (its first sector counted from
// base), or says why it has none.
void AddPartition(PartitionTable& table, const BlockDevice& disk, std::uint32_t number, const RawEntry& e,
                  std::uint64_t base) {
  const std::uint64_t diskSectors = disk.SizeBytes() / mbr::kSectorSize;
  PartitionEntry p;
  p.number = number;
  p.type = e.type;
  p.bootable = e.status == 0x80;
  p.firstSector = base + e.firstLba;
  p.sectorCount = e.count;
  if (e.firstLba == 0 || e.count == 0) {
    table.problems.push_back("partition " + std::to_string(number) + " has no sectors");
    return;
  }
  p.insideDisk = p.firstSector < diskSectors && p.sectorCount <= diskSectors - p.firstSector;
  if (!p.insideDisk) {
    table.problems.push_back("partition " + std::to_string(number) + " reaches past the end of " + disk.Describe());
  }
  table.partitions.push_back(p);
}

// The four slots of the MBR: primary partitions 1 to 4, and the first
// extended partition, returned for the walk of its logical ones.
std::optional<RawEntry> AddPrimaries(PartitionTable& table, const BlockDevice& disk,
                                     std::span<const std::uint8_t> sector) {
  std::optional<RawEntry> extended;
  const auto primaries = Entries(sector);
  for (std::uint32_t i = 0; i < mbr::kEntryCount; ++i) {
    const RawEntry& e = primaries[i];
    if (e.type == 0) continue;
    if (!mbr::IsExtendedType(e.type)) {
      AddPartition(table, disk, i + 1, e, 0);
    } else if (extended) {
      table.problems.push_back("more than one extended partition; only the first is read");
    } else {
      extended = e;
    }
  }
  return extended;
}

// Each extended boot record holds one logical partition (relative to
// itself) and a link to the next record (relative to the extended
// partition's start). The walk is bounded and stops at any loop.
void AddLogicals(PartitionTable& table, BlockDevice& disk, const RawEntry& extended) {
  const std::uint64_t diskSectors = disk.SizeBytes() / mbr::kSectorSize;
  const std::uint64_t extStart = extended.firstLba;
  const std::uint64_t extEnd = extStart + extended.count;
  std::array<std::uint8_t, mbr::kSectorSize> sector{};
  std::set<std::uint64_t> visited;
  std::uint64_t ebr = extStart;
  std::uint32_t number = 5;
  while (true) {
    if (number >= 5 + kMaxLogicalPartitions) {
      table.problems.push_back("more than " + std::to_string(kMaxLogicalPartitions) +
                               " logical partitions; the rest are ignored");
      return;
    }
    if (ebr >= extEnd || ebr >= diskSectors) {
      table.problems.push_back("extended boot record at sector " + std::to_string(ebr) +
                               " lies outside the extended partition");
      return;
    }
    if (!visited.insert(ebr).second) {
      table.problems.push_back("the chain of logical partitions loops");
      return;
    }
    if (!ReadSector(disk, ebr, sector) || mbr::Signature::Get(sector) != mbr::kSignature) {
      table.problems.push_back("no extended boot record at sector " + std::to_string(ebr));
      return;
    }
    const auto entries = Entries(sector);
    if (entries[0].type != 0 && !mbr::IsExtendedType(entries[0].type)) {
      AddPartition(table, disk, number++, entries[0], ebr);
    }
    if (entries[1].type == 0 || !mbr::IsExtendedType(entries[1].type) || entries[1].firstLba == 0) return;
    ebr = extStart + entries[1].firstLba;
  }
}

}  // namespace

const PartitionEntry* PartitionTable::Find(std::uint32_t number) const {
  for (const auto& p : partitions) {
    if (p.number == number) return &p;
  }
  return nullptr;
}

PartitionTable ReadPartitionTable(BlockDevice& disk) {
  PartitionTable table;
  std::array<std::uint8_t, mbr::kSectorSize> sector{};
  if (disk.SizeBytes() < mbr::kSectorSize || disk.ReadAt(0, sector) != 0) return table;
  if (!LooksLikeMbr(sector)) return table;
  table.hasMbr = true;
  if (const std::optional<RawEntry> extended = AddPrimaries(table, disk, sector)) AddLogicals(table, disk, *extended);
  return table;
}

}  // namespace zarnix::platform
