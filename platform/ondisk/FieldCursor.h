// A bounded reader over one on-disk structure held in a buffer.
//
// Field<>::Get answers 0 for a field past the end of a short buffer, and a
// 0 read that way looks like a real value ("no reserved sectors", "cluster
// 0"). A FieldCursor reads the same fields but remembers the first read
// that went past the end: that read and every later one yield 0, and
// Status() then says which structure was short, at which byte of the volume
// or folder, so a parser reads its fields and checks once instead of
// guarding every field or trusting zeros.
//
//   FieldCursor c(sector, "boot sector");
//   const auto bps = c.Get<boot::BytesPerSector>();
//   const auto total = c.Get<boot::TotalSectors32>();
//   TRY(c.Status());  // "boot sector: short read of 4 bytes at offset 32 (it ends at 20)"
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Result.h"
#include "platform/ondisk/LittleEndian.h"

namespace zarnix::ondisk {

class FieldCursor {
 public:
  // `what` names the structure in messages; `at` is where its first byte
  // lies on the volume (or in its folder), so messages give offsets a reader
  // can look up in a dump.
  FieldCursor(std::span<const std::uint8_t> bytes, std::string_view what, std::uint64_t at = 0)
      : bytes_(bytes), what_(what), at_(at) {}

  // An integer Field<Offset, T> of the structure.
  template <typename F>
  typename F::Type Get() {
    return Load<typename F::Type>(F::offset);
  }

  // A fixed-length Bytes<Offset, Length> field (names, signatures).
  template <typename F>
  std::array<std::uint8_t, F::size> GetBytes() {
    std::array<std::uint8_t, F::size> out{};
    if (Covers(F::offset, F::size)) std::memcpy(out.data(), bytes_.data() + F::offset, F::size);
    return out;
  }

  // A little-endian integer at an offset that is computed, not declared
  // (the UTF-16 units of a long-name entry).
  template <typename T>
  T Load(std::size_t offset) {
    if (!Covers(offset, sizeof(T))) return T{};
    return LoadLe<T>(bytes_.data() + offset);
  }

  bool ok() const { return !error_; }
  // The first short read, if there was one.
  Result<void> Status() const {
    if (error_) return *error_;
    return Ok();
  }

 private:
  bool Covers(std::size_t offset, std::size_t size) {
    if (error_) return false;
    if (offset <= bytes_.size() && size <= bytes_.size() - offset) return true;
    error_ = Error::Invalid(what_ + ": short read of " + std::to_string(size) + " bytes at offset " +
                            std::to_string(at_ + offset) + " (it ends at " + std::to_string(at_ + bytes_.size()) +
                            ")");
    return false;
  }

  std::span<const std::uint8_t> bytes_;
  std::string what_;
  std::uint64_t at_;
  std::optional<Error> error_;
};

}  // namespace zarnix::ondisk
