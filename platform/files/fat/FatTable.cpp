#include "platform/files/fat/FatTable.h"

#include <algorithm>
#include <cerrno>

namespace zarnix::platform::files::fat {

FileStatus FatTable::Load(BlockDevice& device, const FatGeometry& geometry) {
  geo_ = geometry;
  DropChainCache();
  const std::uint64_t sectors = geo_.bytesPerSector != 0 ? geo_.FatBytes() / geo_.bytesPerSector + 1 : 1;
  dirty_.assign(static_cast<std::size_t>((sectors + 63) / 64), 0);
  dirtyCount_ = 0;
  bytes_.assign(static_cast<std::size_t>(geo_.FatBytes()), 0);
  if (FileStatus st = device.ReadAt(ActiveFatOffset(), bytes_)) return st;
  // Bits past the last cluster stay set: they read as used.
  usedBits_.assign((std::size_t{geo_.clusterCount} + 7) / 8 + 1, 0xFF);
  freeCount_ = 0;
  for (std::uint32_t c = 2; c <= geo_.LastCluster(); ++c) {
    const bool used = Get(c) != 0;
    SetUsedBit(c, used);
    if (!used) ++freeCount_;
  }
  if (!geo_.ValidCluster(nextFree_)) nextFree_ = 2;
  return 0;
}

std::uint64_t FatTable::ActiveFatOffset() const {
  return geo_.FatOffset(geo_.activeFat >= 0 ? static_cast<std::uint32_t>(geo_.activeFat) : 0);
}

void FatTable::SetUsedBit(std::uint32_t cluster, bool used) {
  if (cluster < 2 || cluster > geo_.LastCluster()) return;
  const std::uint32_t n = cluster - 2;
  const auto bit = static_cast<std::uint8_t>(1u << (n % 8));
  if (used) {
    usedBits_[n / 8] |= bit;
  } else {
    usedBits_[n / 8] &= static_cast<std::uint8_t>(~bit);
  }
}

FileStatus FatTable::Matches(BlockDevice& device, bool& same) const {
  same = false;
  if (Dirty()) return 0;
  std::vector<std::uint8_t> disk(bytes_.size());
  if (FileStatus st = device.ReadAt(ActiveFatOffset(), disk)) return st;
  same = disk == bytes_;
  return 0;
}

FileStatus FatTable::EntriesMatch(BlockDevice& device, std::span<const std::uint32_t> clusters, bool& same) const {
  same = false;
  if (Dirty()) return 0;
  const std::uint64_t sectorBytes = geo_.bytesPerSector;
  std::vector<std::uint64_t> sectors;
  sectors.reserve(2 * clusters.size());
  for (std::uint32_t c : clusters) {
    if (!geo_.ValidCluster(c)) continue;
    const std::uint64_t first = ondisk::fat::FatEntryOffset(geo_.width, c);
    const std::uint64_t last = first + ondisk::fat::FatEntryBytes(geo_.width) - 1;
    // Chains mostly run on from sector to sector: a repeat of the last
    // sector is left out before sorting.
    for (const std::uint64_t sector : {first / sectorBytes, last / sectorBytes}) {
      if (sectors.empty() || sectors.back() != sector) sectors.push_back(sector);
    }
  }
  std::sort(sectors.begin(), sectors.end());
  sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
  // Sectors a few apart are read together with the ones between: one
  // read of a few sectors costs less than a read each, and a change found
  // between them only makes the caller read the table again.
  constexpr std::uint64_t kJoinGap = 8;
  std::vector<std::uint8_t> disk;
  for (std::size_t i = 0; i < sectors.size();) {
    const std::uint64_t start = sectors[i];
    std::uint64_t end = start + 1;
    for (++i; i < sectors.size() && sectors[i] <= end + kJoinGap; ++i) end = sectors[i] + 1;
    disk.resize(static_cast<std::size_t>((end - start) * sectorBytes));
    if (FileStatus st = device.ReadAt(ActiveFatOffset() + start * sectorBytes, disk)) return st;
    if (!std::equal(disk.begin(), disk.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(start * sectorBytes))) {
      return 0;
    }
  }
  same = true;
  return 0;
}

std::uint32_t FatTable::Get(std::uint32_t cluster) const {
  return ondisk::fat::LoadFatEntry(bytes_, geo_.width, cluster);
}

void FatTable::Set(std::uint32_t cluster, std::uint32_t value) {
  if (chainCache_.Valid && cluster < chainCache_.Member.size() && chainCache_.Member[cluster] &&
      cluster != chainCache_.Clusters.back()) {
    DropChainCache();
  }
  SetUsedBit(cluster, (value & EndMark()) != 0);
  if (!ondisk::fat::StoreFatEntry(bytes_, geo_.width, cluster, value)) return;
  const std::uint64_t at = ondisk::fat::FatEntryOffset(geo_.width, cluster);
  MarkDirty(at);
  MarkDirty(at + ondisk::fat::FatEntryBytes(geo_.width) - 1);
}

std::uint32_t FatTable::EndMark() const {
  switch (geo_.width) {
    case FatWidth::Fat12: return 0xFFF;
    case FatWidth::Fat16: return 0xFFFF;
    case FatWidth::Fat32: return 0x0FFFFFFF;
  }
  return 0;
}

bool FatTable::IsEnd(std::uint32_t value) const {
  switch (geo_.width) {
    case FatWidth::Fat12: return value >= 0xFF8;
    case FatWidth::Fat16: return value >= 0xFFF8;
    case FatWidth::Fat32: return value >= 0x0FFFFFF8;
  }
  return true;
}

void FatTable::MarkDirty(std::uint64_t byteOffset) {
  const std::uint64_t sector = byteOffset / geo_.bytesPerSector;
  std::uint64_t& word = dirty_[static_cast<std::size_t>(sector / 64)];
  const std::uint64_t bit = std::uint64_t{1} << (sector % 64);
  if ((word & bit) != 0) return;
  word |= bit;
  ++dirtyCount_;
}

FileStatus FatTable::Flush(BlockDevice& device) {
  const auto isDirty = [&](std::uint64_t sector) {
    return sector / 64 < dirty_.size() && ((dirty_[static_cast<std::size_t>(sector / 64)] >> (sector % 64)) & 1u) != 0;
  };
  // Neighbouring changed sectors go out as one write per copy; words with
  // no changed sector are passed over whole.
  const std::uint64_t sectors = std::uint64_t{dirty_.size()} * 64;
  for (std::uint64_t start = 0; start < sectors && dirtyCount_ != 0;) {
    if (dirty_[static_cast<std::size_t>(start / 64)] == 0) {
      start = (start / 64 + 1) * 64;
      continue;
    }
    if (!isDirty(start)) {
      ++start;
      continue;
    }
    std::uint64_t end = start + 1;
    while (isDirty(end)) ++end;
    std::span<const std::uint8_t> data(bytes_.data() + start * geo_.bytesPerSector,
                                       static_cast<std::size_t>((end - start) * geo_.bytesPerSector));
    for (std::uint32_t copy = 0; copy < geo_.fatCount; ++copy) {
      if (geo_.activeFat >= 0 && copy != static_cast<std::uint32_t>(geo_.activeFat)) continue;
      if (FileStatus st = device.WriteAt(geo_.FatOffset(copy) + start * geo_.bytesPerSector, data)) return st;
    }
    for (std::uint64_t k = start; k < end; ++k) dirty_[static_cast<std::size_t>(k / 64)] &= ~(std::uint64_t{1} << (k % 64));
    dirtyCount_ -= end - start;
    start = end;
  }
  return 0;
}

void FatTable::DropChainCache() const {
  ChainCache& cache = chainCache_;
  for (const std::uint32_t c : cache.Clusters) {
    if (c < cache.Member.size()) cache.Member[c] = false;
  }
  cache.Clusters.clear();
  cache.Valid = false;
}

FileStatus FatTable::Chain(std::uint32_t first, std::vector<std::uint32_t>& out) const {
  ChainCache& cache = chainCache_;
  if (cache.Valid && cache.First == first) {
    // Follow on from the kept chain's last cluster, with the walk's checks.
    for (std::uint32_t next = Get(cache.Clusters.back()); !IsEnd(next); next = Get(next)) {
      if (!geo_.ValidCluster(next) || cache.Clusters.size() >= geo_.clusterCount || cache.Member[next]) {
        DropChainCache();
        return WalkChain(first, out);
      }
      cache.Clusters.push_back(next);
      cache.Member[next] = true;
    }
    out = cache.Clusters;
    return 0;
  }
  const FileStatus st = WalkChain(first, out);
  // Short chains (most files, the folders walked on the way to a file)
  // cost little to walk again and would only push a long one out.
  if (st != 0 || out.size() < kShortChain) return st;
  DropChainCache();
  cache.Member.resize(std::size_t{geo_.LastCluster()} + 1, false);
  for (const std::uint32_t c : out) cache.Member[c] = true;
  cache.Clusters = out;
  cache.First = first;
  cache.Valid = true;
  return 0;
}

FileStatus FatTable::WalkChain(std::uint32_t first, std::vector<std::uint32_t>& out) const {
  out.clear();
  if (first == 0) return 0;
  std::uint32_t c = first;
  while (true) {
    if (!geo_.ValidCluster(c)) return EIO;
    if (out.size() >= geo_.clusterCount) return EIO;  // a loop
    out.push_back(c);
    std::uint32_t next = Get(c);
    if (IsEnd(next)) return 0;
    c = next;
  }
}

bool FatTable::FindFreeRun(std::uint32_t start, std::uint32_t count, std::vector<std::uint32_t>& out) const {
  std::uint32_t c = start;
  std::uint32_t runStart = 0;
  std::uint32_t runLength = 0;
  for (std::uint32_t scanned = 0; scanned < geo_.clusterCount && count > 0; ++scanned) {
    if (Used(c)) {
      runLength = 0;
    } else if (runLength++ == 0) {
      runStart = c;
    }
    if (runLength == count) {
      out.resize(count);
      for (std::uint32_t i = 0; i < count; ++i) out[i] = runStart + i;
      return true;
    }
    // A run does not go on past the last cluster: the wrap starts anew.
    if (c >= geo_.LastCluster()) {
      c = 2;
      runLength = 0;
    } else {
      ++c;
    }
  }
  return false;
}

FileStatus FatTable::FindFree(std::uint32_t count, std::vector<std::uint32_t>& out) {
  return FindFreeFrom(nextFree_, count, out);
}

FileStatus FatTable::FindFreeFrom(std::uint32_t from, std::uint32_t count, std::vector<std::uint32_t>& out) {
  out.clear();
  if (count > freeCount_) return ENOSPC;
  std::uint32_t c = geo_.ValidCluster(from) ? from : (geo_.ValidCluster(nextFree_) ? nextFree_ : 2);
  if (FindFreeRun(c, count, out)) return 0;
  for (std::uint32_t scanned = 0; scanned < geo_.clusterCount && out.size() < count; ++scanned) {
    if (Get(c) == 0) out.push_back(c);
    c = c >= geo_.LastCluster() ? 2 : c + 1;
  }
  if (out.size() < count) {
    out.clear();
    return ENOSPC;
  }
  return 0;
}

void FatTable::AdjustFree(std::int64_t delta) {
  std::int64_t v = std::int64_t{freeCount_} + delta;
  freeCount_ = v < 0 ? 0 : static_cast<std::uint32_t>(v);
}

FileStatus WriteFsInfo(BlockDevice& device, const FatGeometry& geo, const FatTable& fat) {
  namespace fsinfo = ondisk::fat::fsinfo;
  if (geo.width != FatWidth::Fat32 || geo.fsInfoSector == 0) return 0;
  std::vector<std::uint8_t> sector(geo.bytesPerSector);
  const std::uint64_t off = std::uint64_t{geo.fsInfoSector} * geo.bytesPerSector;
  if (FileStatus st = device.ReadAt(off, sector)) return st;
  if (fsinfo::LeadSignature::Get(sector) != fsinfo::kLeadSignature ||
      fsinfo::StructSignature::Get(sector) != fsinfo::kStructSignature) {
    return 0;  // not a valid FSInfo sector: leave it alone
  }
  fsinfo::FreeCount::Set(sector, fat.FreeCount());
  fsinfo::NextFree::Set(sector, fat.NextFree());
  return device.WriteAt(off, sector);
}

}  // namespace zarnix::platform::files::fat
