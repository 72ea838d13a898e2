// The address space that register blocks point into. A Windows program
// passes flat 32-bit addresses of its buffers; here the caller maps a buffer
// to get such an address and the device resolves addresses back to bytes,
// refusing any range that is not wholly inside one mapped buffer.
#pragma once

#include <cstdint>
#include <map>
#include <span>

namespace zarnix::platform::vwin32 {

class Vwin32Memory {
 public:
  // Returns a non-zero address for the buffer; 0 when the space is exhausted.
  std::uint32_t Map(std::span<std::uint8_t> buffer);
  void Unmap(std::uint32_t address);
  // The bytes at [address, address + length), or an empty span when that
  // range is not inside one mapped buffer.
  std::span<std::uint8_t> Resolve(std::uint32_t address, std::uint64_t length) const;

 private:
  std::map<std::uint32_t, std::span<std::uint8_t>> regions_;
  static constexpr std::uint32_t kFirstAddress = 0x00400000;  // keep 0 and the low area unmapped
  std::uint32_t next_ = kFirstAddress;
};

// Maps a buffer for the lifetime of the scope.
class ScopedMapping {
 public:
  ScopedMapping(Vwin32Memory& memory, std::span<std::uint8_t> buffer)
      : memory_(memory), address_(memory.Map(buffer)) {}
  ~ScopedMapping() {
    if (address_ != 0) memory_.Unmap(address_);
  }
  ScopedMapping(const ScopedMapping&) = delete;
  ScopedMapping& operator=(const ScopedMapping&) = delete;
  std::uint32_t Address() const { return address_; }

 private:
  Vwin32Memory& memory_;
  std::uint32_t address_;
};

}  // namespace zarnix::platform::vwin32
