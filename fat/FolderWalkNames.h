// Names of directory entries: the long-name collector (at most 20 entries
// of 13 UTF-16 units, used only by the short entry it was written for) and
// the conversions of short and long names to display text (UTF-8).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zarnix::fat {

class LongNameCollector {
 public:
  void Clear();
  // Adds one long-name entry. An entry out of sequence, with another
  // checksum or an order number outside 1..20 drops what was collected.
  void Add(std::span<const std::uint8_t> entry);
  // The collected name when the sequence is complete and its checksum
  // matches this short entry; "" otherwise.
  std::string NameFor(std::span<const std::uint8_t> shortEntry) const;
  bool Active() const { return active_; }

 private:
  static constexpr std::size_t kMaxEntries = 20;
  static constexpr std::size_t kUnitsPerEntry = 13;
  std::array<char16_t, kMaxEntries * kUnitsPerEntry> units_{};
  std::size_t entries_ = 0;
  std::size_t expected_ = 0;  // order number of the next entry; 0 = complete
  std::uint8_t checksum_ = 0;
  bool active_ = false;
};

std::string Utf16ToUtf8(std::u16string_view text);
// A short name's bytes (OEM code page 437) as display text.
std::string OemToUtf8(std::string_view text);

}  // namespace zarnix::fat
