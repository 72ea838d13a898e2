#include "fat/FolderWalkNames.h"

#include "platform/ondisk/FatLayout.h"
#include "platform/text/CodePage437.h"
#include "platform/text/Utf16.h"

namespace zarnix::fat {
namespace lfn = ondisk::fat::lfn;

void LongNameCollector::Clear() {
  active_ = false;
  entries_ = 0;
  expected_ = 0;
}

void LongNameCollector::Add(std::span<const std::uint8_t> entry) {
  if (entry.size() < lfn::kSize) {
    Clear();
    return;
  }
  const std::uint8_t order = lfn::Order::Get(entry);
  const std::size_t number = order & 0x1Fu;
  const std::uint8_t sum = lfn::Checksum::Get(entry);
  if (order & lfn::kLastEntryFlag) {
    // The last part of a name comes first on disk and starts a new name.
    if (number < 1 || number > kMaxEntries) {
      Clear();
      return;
    }
    active_ = true;
    entries_ = number;
    checksum_ = sum;
    units_.fill(0);
  } else if (!active_ || number != expected_ || number < 1 || sum != checksum_) {
    Clear();
    return;
  }
  const std::size_t base = (number - 1) * kUnitsPerEntry;
  for (std::size_t i = 0; i < kUnitsPerEntry; ++i) {
    const std::size_t at = lfn::kCharOffsets[i];
    units_[base + i] = static_cast<char16_t>(entry[at] | (entry[at + 1] << 8));
  }
  expected_ = number - 1;
}

std::string LongNameCollector::NameFor(std::span<const std::uint8_t> shortEntry) const {
  if (!active_ || expected_ != 0 || shortEntry.size() < 11) return {};
  if (ondisk::fat::ShortNameChecksum(shortEntry.first(11)) != checksum_) return {};
  std::u16string name;
  for (std::size_t i = 0; i < entries_ * kUnitsPerEntry; ++i) {
    if (units_[i] == 0) break;
    name.push_back(units_[i]);
  }
  return Utf16ToUtf8(name);
}

std::string Utf16ToUtf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

std::string OemToUtf8(std::string_view text) { return platform::OemToUtf8(text); }

}  // namespace zarnix::fat
