#include "platform/vwin32/Vwin32Memory.h"

#include <algorithm>

namespace zarnix::platform::vwin32 {

namespace {
// Regions are spaced on 64 KB boundaries plus their size, so an address
// that runs past one buffer never lands in the next.
constexpr std::uint64_t kAlign = 0x10000;

std::uint64_t SpanOf(std::uint64_t size) { return (size + 2 * kAlign) / kAlign * kAlign; }
}  // namespace

std::uint32_t Vwin32Memory::Map(std::span<std::uint8_t> buffer) {
  const std::uint64_t span = SpanOf(buffer.size());
  // Buffers are mapped for one call each: once none is left the space
  // starts over, so a long run of transfers never wears the 4 GB out.
  if (regions_.empty()) next_ = kFirstAddress;
  std::uint64_t address = next_;
  if (address + span <= 0xFFFFFFFFull) {
    next_ = static_cast<std::uint32_t>(address + span);
  } else {
    // Worn out while buffers are still mapped: take the first gap.
    address = kFirstAddress;
    for (const auto& [start, region] : regions_) {
      if (address + span <= start) break;
      address = std::max<std::uint64_t>(address, start + SpanOf(region.size()));
    }
    if (address + span > 0xFFFFFFFFull) return 0;
  }
  regions_[static_cast<std::uint32_t>(address)] = buffer;
  return static_cast<std::uint32_t>(address);
}

void Vwin32Memory::Unmap(std::uint32_t address) { regions_.erase(address); }

std::span<std::uint8_t> Vwin32Memory::Resolve(std::uint32_t address, std::uint64_t length) const {
  auto it = regions_.upper_bound(address);
  if (it == regions_.begin()) return {};
  --it;
  const std::uint64_t offset = address - it->first;
  const std::uint64_t size = it->second.size();
  if (offset > size || length > size - offset) return {};
  return it->second.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

}  // namespace zarnix::platform::vwin32
