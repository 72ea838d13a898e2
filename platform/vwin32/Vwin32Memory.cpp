#include "platform/vwin32/Vwin32Memory.h"

namespace zarnix::platform::vwin32 {

namespace {
// Regions are spaced on 64 KB boundaries plus their size, so an address
// that runs past one buffer never lands in the next.
constexpr std::uint64_t kAlign = 0x10000;
}  // namespace

std::uint32_t Vwin32Memory::Map(std::span<std::uint8_t> buffer) {
  const std::uint64_t span = (static_cast<std::uint64_t>(buffer.size()) + 2 * kAlign) / kAlign * kAlign;
  if (static_cast<std::uint64_t>(next_) + span > 0xFFFFFFFFull) return 0;
  const std::uint32_t address = next_;
  regions_[address] = buffer;
  next_ = static_cast<std::uint32_t>(next_ + span);
  return address;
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
