// UTF-16 (as NTFS and FAT long names store it) to and from UTF-8. Unpaired
// surrogates become U+FFFD so that any on-disk name yields valid UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zarnix::platform {

std::string Utf16ToUtf8(std::span<const std::uint16_t> units);
std::string Utf16ToUtf8(std::u16string_view units);
// Appends one code point in UTF-8.
void AppendUtf8(std::string& out, std::uint32_t cp);
// Reads count little-endian UTF-16 units from bytes (at most bytes.size()/2).
std::string Utf16LeBytesToUtf8(std::span<const std::uint8_t> bytes);
// Decodes the UTF-8 sequence that starts at text[i] into cp and moves i
// past it. A sequence that is cut short, overlong, a surrogate, beyond
// U+10FFFF or broken by a stray byte is refused: false, with i and cp
// unchanged, so the caller decides what such a byte stands for.
bool NextUtf8CodePoint(std::string_view text, std::size_t& i, std::uint32_t& cp);
// false when text is not valid UTF-8.
bool Utf8ToUtf16(std::string_view text, std::u16string& out);

}  // namespace zarnix::platform
