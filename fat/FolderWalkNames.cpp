#include "fat/FolderWalkNames.h"

#include "platform/ondisk/FatLayout.h"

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

namespace {

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Upper half of code page 437.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string OemToUtf8(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    AppendUtf8(out, b < 0x80 ? static_cast<char32_t>(b) : static_cast<char32_t>(kCp437High[b - 0x80]));
  }
  return out;
}

}  // namespace zarnix::fat
