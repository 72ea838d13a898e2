/*
 * Holds the name rules the file code applies: splitting paths, checking new long names, converting
 * between UTF-8 and UTF-16, and comparing names without case through one upper-case mapping.
 */
#include "platform/files/WinNames.h"

#include "platform/text/Utf16.h"

#include <cerrno>

namespace zarnix::platform::files {

FileStatus SplitWindowsPath(std::string_view path, std::vector<std::string>& components) {
  components.clear();
  // A drive prefix is taken off only when it starts with a letter, so "1:\a" is refused; the drive
  // itself is not kept.
  if (path.size() >= 2 && path[1] == ':') {
    char d = path[0];
    if (!((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z'))) return EINVAL;
    path.remove_prefix(2);
  }
  std::size_t pos = 0;
  // The <= makes the text after the last separator count, and an empty path runs once with an
  // empty part, which gives the root. Example: "C:\a\..\b" gives {"b"}.
  while (pos <= path.size()) {
    std::size_t end = path.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (part.empty() || part == ".") {
      // separators in a row and "." name no component
    } else if (part == "..") {
      if (!components.empty()) components.pop_back();
    } else {
      // A colon inside a component is refused, so a drive prefix past the start or a name:stream
      // form never becomes a component.
      if (part.find(':') != std::string_view::npos) return EINVAL;
      components.emplace_back(part);
      // The limit is checked as each component is added, so a path that later ".." parts would
      // bring back under it still fails.
      if (components.size() > kMaxPathDepth) return ENAMETOOLONG;
    }
    pos = end + 1;
  }
  return 0;
}

FileStatus CleanLongName(std::string_view name, std::string& out) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  if (name.empty()) return EINVAL;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20) return EINVAL;
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return EINVAL;
      default:
        break;
    }
  }
  std::u16string wide;
  // Bytes from 0x80 up pass the character checks and are judged here. The limit counts UTF-16
  // units, so a character outside the BMP counts as two.
  if (!Utf8ToUtf16(name, wide)) return EINVAL;
  if (wide.size() > kMaxLongNameUnits) return ENAMETOOLONG;
  out.assign(name);
  return 0;
}

bool Utf8ToUtf16(std::string_view in, std::u16string& out) { return platform::Utf8ToUtf16(in, out); }

bool Utf16ToUtf8(std::u16string_view in, std::string& out) {
  // Names written to disk must round-trip, so a lone surrogate is refused
  // here rather than replaced.
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char16_t u = in[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
  }
  out = platform::Utf16ToUtf8(in);
  return true;
}

char16_t UpcaseUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  // Latin-1 lower-case letters sit 0x20 above their capitals. 0xF7 is the division sign, which has
  // no case, and 0xFF maps to U+0178, outside Latin-1.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  return c;
}

std::u16string UpcaseName(std::u16string_view name) {
  std::u16string out(name);
  for (auto& c : out) c = UpcaseUnit(c);
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  std::u16string wa;
  std::u16string wb;
  // When either name is not valid UTF-8, the two match only if they are equal byte for byte.
  if (!Utf8ToUtf16(a, wa) || !Utf8ToUtf16(b, wb)) return a == b;
  return UpcaseName(wa) == UpcaseName(wb);
}

}  // namespace zarnix::platform::files
