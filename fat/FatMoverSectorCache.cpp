/*
 * Keeps a bounded map from sector number to a copy of that sector, with a byte total that every
 * insert, replace and erase keeps in step. Find returns a copy only at the asked size, Keep adds
 * or replaces, Wrote refreshes the copies a write covers, and Forget and Clear drop them.
 */
#include "fat/FatMoverSectorCache.h"

#include <algorithm>

namespace zarnix::fat {

bool SectorCopies::Find(std::uint32_t sector, std::span<std::uint8_t> out) const {
  const auto it = sectors_.find(sector);
  if (it == sectors_.end() || it->second.size() != out.size()) return false;
  std::copy(it->second.begin(), it->second.end(), out.begin());
  return true;
}

void SectorCopies::Keep(std::uint32_t sector, std::span<const std::uint8_t> bytes) {
  auto it = sectors_.find(sector);
  if (it != sectors_.end()) {
    bytes_ -= it->second.size();
    it->second.assign(bytes.begin(), bytes.end());
    bytes_ += bytes.size();
    return;
  }
  // Only a new sector can clear: if it would pass the limit, every copy is dropped first, so the
  // new one is always kept.
  if (bytes_ + bytes.size() > maxBytes_) Clear();
  sectors_.emplace(sector, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  bytes_ += bytes.size();
}

void SectorCopies::Wrote(std::uint32_t first, std::span<const std::uint8_t> data, std::uint32_t count,
                         std::uint32_t sectorBytes) {
  const std::uint64_t end = static_cast<std::uint64_t>(first) + count;
  auto it = sectors_.lower_bound(first);
  while (it != sectors_.end() && it->first < end) {
    // E.g. kept sector 10, in a write starting at sector 8 with 512-byte sectors, takes bytes 1024
    // to 1535 of data.
    const std::uint64_t at = static_cast<std::uint64_t>(it->first - first) * sectorBytes;
    if (it->second.size() != sectorBytes || at + sectorBytes > data.size()) {
      // Not a copy this write can bring up to date: no longer known.
      bytes_ -= it->second.size();
      it = sectors_.erase(it);
      continue;
    }
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), sectorBytes, it->second.begin());
    ++it;
  }
}

void SectorCopies::Forget(std::uint32_t first, std::uint32_t count) {
  const std::uint64_t end = static_cast<std::uint64_t>(first) + count;
  auto it = sectors_.lower_bound(first);
  while (it != sectors_.end() && it->first < end) {
    bytes_ -= it->second.size();
    it = sectors_.erase(it);
  }
}

void SectorCopies::Clear() {
  sectors_.clear();
  bytes_ = 0;
}

}  // namespace zarnix::fat
