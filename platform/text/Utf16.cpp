/*
 * Converts text between UTF-16 and UTF-8. The three UTF-16-to-UTF-8 entry points differ only in
 * how they fetch a 16-bit unit. They share one decoder that pairs surrogates and turns any
 * unpaired one into U+FFFD before AppendUtf8 encodes it. The other direction checks each UTF-8
 * sequence with NextUtf8CodePoint and splits code points above U+FFFF into surrogate pairs.
 */
#include "platform/text/Utf16.h"

namespace zarnix::platform {

void AppendUtf8(std::string& out, std::uint32_t cp) {
  // Example: U+00E9 is below 0x800, so it gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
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

namespace {

template <typename GetUnit>
std::string Decode(std::size_t count, GetUnit unit) {
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t u = unit(i);
    // A high surrogate pairs only with the unit right after it. D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = U+1F600, and both units are consumed.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      const std::uint32_t lo = unit(i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // A high surrogate at the end or not followed by a low one, and a low one on its own, all land
    // here as U+FFFD.
    AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

}  // namespace

std::string Utf16ToUtf8(std::span<const std::uint16_t> units) {
  return Decode(units.size(), [&](std::size_t i) { return std::uint32_t{units[i]}; });
}

std::string Utf16ToUtf8(std::u16string_view units) {
  return Decode(units.size(), [&](std::size_t i) { return std::uint32_t{units[i]}; });
}

std::string Utf16LeBytesToUtf8(std::span<const std::uint8_t> bytes) {
  // An odd trailing byte is ignored, since the count is bytes.size() / 2.
  return Decode(bytes.size() / 2, [&](std::size_t i) {
    return static_cast<std::uint32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  });
}

bool NextUtf8CodePoint(std::string_view text, std::size_t& i, std::uint32_t& cp) {
  if (i >= text.size()) return false;
  const auto b0 = static_cast<std::uint8_t>(text[i]);
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  }
  // Continuation bytes (10xxxxxx) and lead bytes from 0xF8 up give extra 0 and are refused.
  const std::size_t extra = (b0 & 0xE0) == 0xC0 ? 1 : (b0 & 0xF0) == 0xE0 ? 2 : (b0 & 0xF8) == 0xF0 ? 3 : 0;
  // The subtraction cannot wrap, since i < size here. The sequence needs extra more bytes after
  // text[i].
  if (extra == 0 || extra >= text.size() - i) return false;
  // Keeps the lead byte's payload: mask 0x1F, 0x0F or 0x07 for the two-, three- and four-byte
  // forms.
  std::uint32_t value = b0 & (0x3Fu >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto b = static_cast<std::uint8_t>(text[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3Fu);
  }
  // The smallest code point each length may encode. C0 80 decodes to 0, which is below 0x80, so it
  // is refused as overlong.
  static constexpr std::uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  if (value < kMin[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  cp = value;
  i += extra + 1;
  return true;
}

bool Utf8ToUtf16(std::string_view text, std::u16string& out) {
  // On false, out holds the units converted before the bad sequence.
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t cp = 0;
    if (!NextUtf8CodePoint(text, i, cp)) return false;
    if (cp >= 0x10000) {
      // U+1F600 becomes 0xF600, giving D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return true;
}

}  // namespace zarnix::platform
