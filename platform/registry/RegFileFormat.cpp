#include "platform/registry/RegFileFormat.h"

#include "platform/text/Utf16.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace zarnix::platform {
namespace {

// Decodes one UTF-8 sequence at s[i]; bytes that are not valid UTF-8 stand
// for themselves (Latin-1), so any ANSI text survives a round trip through
// the UTF-16 forms.
std::uint32_t NextCodePoint(std::string_view s, std::size_t& i) {
  std::uint32_t cp = 0;
  if (NextUtf8CodePoint(s, i, cp)) return cp;
  return static_cast<std::uint8_t>(s[i++]);
}


bool IsPlainUtf8Text(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    std::uint32_t cp = NextCodePoint(s, i);
    if (cp < 0x20 || cp == 0x7F) return false;
    // A byte that decoded as itself but is not ASCII was not valid UTF-8.
    if (cp >= 0x80 && i - start == 1) return false;
  }
  return true;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

void AppendHex(std::string& line, std::string& out, const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bool last = i + 1 == bytes.size();
    if (line.size() + 3 > 78) {
      out += line;
      out += "\\\r\n";
      line = "  ";
    }
    line.push_back(kDigits[bytes[i] >> 4]);
    line.push_back(kDigits[bytes[i] & 0xF]);
    if (!last) line.push_back(',');
  }
  out += line;
  out += "\r\n";
}

std::vector<std::uint8_t> WithUtf16Nul(std::vector<std::uint8_t> v) {
  v.push_back(0);
  v.push_back(0);
  return v;
}

void FormatValue(std::string& out, const std::string& name, const RegValue& v) {
  std::string line = name.empty() ? std::string("@") : Quote(name);
  line.push_back('=');
  switch (v.type) {
    case RegType::String:
      if (IsPlainUtf8Text(v.text)) {
        out += line + Quote(v.text) + "\r\n";
        return;
      }
      line += "hex(1):";
      AppendHex(line, out, WithUtf16Nul(Utf8ToUtf16Le(v.text)));
      return;
    case RegType::Dword: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(v.dword));
      out += line + buf + "\r\n";
      return;
    }
    case RegType::ExpandString:
      line += "hex(2):";
      AppendHex(line, out, WithUtf16Nul(Utf8ToUtf16Le(v.text)));
      return;
    case RegType::MultiString: {
      std::vector<std::uint8_t> bytes;
      for (const auto& s : v.strings) {
        auto u = WithUtf16Nul(Utf8ToUtf16Le(s));
        bytes.insert(bytes.end(), u.begin(), u.end());
      }
      bytes = WithUtf16Nul(std::move(bytes));
      line += "hex(7):";
      AppendHex(line, out, bytes);
      return;
    }
    case RegType::Binary:
      line += "hex:";
      AppendHex(line, out, v.binary);
      return;
  }
  // Any other type (a value the program does not interpret) keeps its raw
  // bytes and type number.
  char buf[24];
  std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
  line += buf;
  AppendHex(line, out, v.binary);
}

void FormatKey(std::string& out, const RegKeyNode& node, const std::string& path, bool isRoot) {
  if (!isRoot || !node.values.empty()) {
    out += "[" + path + "]\r\n";
    for (const auto& [name, value] : node.values) FormatValue(out, name, value);
    out += "\r\n";
  }
  for (const auto& folded : node.childOrder) {
    const RegKeyNode& child = *node.children.at(folded);
    FormatKey(out, child, path + "\\" + child.name, false);
  }
}

// ---- reading ----

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}
std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Reads a quoted text at s (which starts with '"'); advances s past it.
std::optional<std::string> ReadQuoted(std::string_view& s) {
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string out;
  std::size_t i = 1;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\' && i + 1 < s.size()) {
      char n = s[i + 1];
      if (n == '\\' || n == '"') {
        out.push_back(n);
        i += 2;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return std::nullopt;  // no closing quote
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::vector<std::uint8_t>> ReadHexList(std::string_view s) {
  std::vector<std::uint8_t> out;
  s = TrimLeft(TrimRight(s));
  if (s.empty()) return out;
  std::size_t i = 0;
  while (true) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    int value = 0, digits = 0;
    while (i < s.size() && HexDigit(s[i]) >= 0) {
      value = value * 16 + HexDigit(s[i]);
      if (++digits > 2) return std::nullopt;
      ++i;
    }
    if (digits == 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(value));
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i == s.size()) return out;
    if (s[i] != ',') return std::nullopt;
    ++i;
  }
}

std::string FromUtf16Terminated(const std::vector<std::uint8_t>& b) {
  std::size_t n = b.size() & ~static_cast<std::size_t>(1);
  // The text ends at its first NUL.
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    if (b[i] == 0 && b[i + 1] == 0) {
      n = i;
      break;
    }
  }
  return Utf16LeToUtf8(b.data(), n);
}

std::vector<std::string> MultiFromUtf16(const std::vector<std::uint8_t>& b) {
  std::vector<std::uint16_t> units;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    units.push_back(static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8)));
  }
  // Drop the list's terminator: the last string's NUL and the empty string.
  if (units.size() >= 2 && units[units.size() - 1] == 0 && units[units.size() - 2] == 0) {
    units.resize(units.size() - 2);
  } else if (!units.empty() && units.back() == 0) {
    units.pop_back();
  }
  std::vector<std::string> out;
  if (units.empty()) return out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= units.size(); ++i) {
    if (i == units.size() || units[i] == 0) {
      std::vector<std::uint8_t> bytes;
      for (std::size_t k = start; k < i; ++k) {
        bytes.push_back(static_cast<std::uint8_t>(units[k] & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(units[k] >> 8));
      }
      out.push_back(Utf16LeToUtf8(bytes.data(), bytes.size()));
      start = i + 1;
    }
  }
  return out;
}

// One to eight hex digits, as dword: values and hex(N): types are written.
std::optional<std::uint32_t> ParseHex32(std::string_view h) {
  if (h.empty() || h.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : h) {
    const int x = HexDigit(c);
    if (x < 0) return std::nullopt;
    v = (v << 4) | static_cast<std::uint32_t>(x);
  }
  return v;
}

// "text" after '='.
std::optional<RegValue> ReadStringData(std::string_view d) {
  auto text = ReadQuoted(d);
  if (!text || !TrimRight(d).empty()) return std::nullopt;
  // A string ends at its first NUL, as the hex(1) form of it reads back:
  // the fuzz target found a quoted value with NULs that changed once the
  // file was written out.
  text->resize(std::min(text->size(), text->find('\0')));
  return RegValue::String(std::move(*text));
}

// The bytes of a hex: or hex(N): value, as the value of type N (3, binary,
// when none is given).
std::optional<RegValue> ReadHexData(std::string_view d) {
  std::uint32_t type = 3;
  if (!d.empty() && d.front() == '(') {
    const std::size_t close = d.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint32_t> given = ParseHex32(d.substr(1, close - 1));
    if (!given) return std::nullopt;
    type = *given;
    d.remove_prefix(close + 1);
  }
  if (d.empty() || d.front() != ':') return std::nullopt;
  auto bytes = ReadHexList(d.substr(1));
  if (!bytes) return std::nullopt;
  switch (type) {
    case 1: return RegValue::String(FromUtf16Terminated(*bytes));
    case 2: return RegValue::Expand(FromUtf16Terminated(*bytes));
    case 3: return RegValue::Binary(std::move(*bytes));
    case 4:
      if (bytes->size() == 4) {
        return RegValue::Dword(static_cast<std::uint32_t>((*bytes)[0] | ((*bytes)[1] << 8) |
                                                          ((*bytes)[2] << 16)) |
                               (static_cast<std::uint32_t>((*bytes)[3]) << 24));
      }
      break;
    case 7: return RegValue::Multi(MultiFromUtf16(*bytes));
    default: break;
  }
  RegValue raw;
  raw.type = static_cast<RegType>(type);
  raw.binary = std::move(*bytes);
  return raw;
}

// Value data after '='; nullopt when it cannot be read. `erase` is set for
// the "=-" form that removes a value.
std::optional<RegValue> ReadData(std::string_view d, bool& erase) {
  erase = false;
  d = TrimLeft(d);
  if (d == "-") {
    erase = true;
    return RegValue{};
  }
  if (!d.empty() && d.front() == '"') return ReadStringData(d);
  if (d.substr(0, 6) == "dword:") {
    const std::optional<std::uint32_t> v = ParseHex32(TrimRight(d.substr(6)));
    if (!v) return std::nullopt;
    return RegValue::Dword(*v);
  }
  if (d.substr(0, 3) != "hex") return std::nullopt;
  return ReadHexData(d.substr(3));
}

std::string DecodeFileText(std::string_view text) {
  if (text.size() >= 2 && static_cast<std::uint8_t>(text[0]) == 0xFF &&
      static_cast<std::uint8_t>(text[1]) == 0xFE) {
    return Utf16LeToUtf8(reinterpret_cast<const std::uint8_t*>(text.data()) + 2, text.size() - 2);
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // A byte that is not part of valid UTF-8 is a Latin-1 character: taken as
  // such here, so that a value holds the same text before and after the
  // program writes the file back (where it would otherwise turn into its
  // UTF-16 form and read back changed).
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const std::uint32_t cp = NextCodePoint(text, i);
    if (cp >= 0x80 && i - start == 1) {
      AppendUtf8(out, cp);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> Utf8ToUtf16Le(std::string_view s) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  auto put = [&](std::uint32_t u) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  while (i < s.size()) {
    std::uint32_t cp = NextCodePoint(s, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 | (cp >> 10));
      put(0xDC00 | (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

std::string Utf16LeToUtf8(const std::uint8_t* data, std::size_t size) {
  return Utf16LeBytesToUtf8(std::span<const std::uint8_t>(data, size));
}

std::string FormatRegFile(const RegKeyNode& root, RegRoot rootId) {
  std::string out(kRegFileHeader);
  out += "\r\n\r\n";
  FormatKey(out, root, RootName(rootId), true);
  return out;
}

namespace {

// What a reader of a whole file accepts: a registry file holds one root and
// may remove keys and values; a file given to import may name any root and
// only adds, so that it stops at the first line it does not take.
struct ParseRules {
  std::optional<RegRoot> onlyRoot;
  bool forImport = false;
};

void ParseInto(std::string_view rawText, const ParseRules& rules, RegistryTree& tree, std::vector<RegRoot>& roots,
               std::vector<std::string>& problems) {
  const std::string text = DecodeFileText(rawText);
  const std::string outside =
      rules.onlyRoot ? "key outside " + std::string(RootName(*rules.onlyRoot)) : std::string("key of no known root");
  constexpr const char* kNoDeletions = ", which import does not do (use reg delete)";
  RegKeyNode* current = nullptr;
  bool inForeignSection = false;
  bool sawHeader = false;

  std::size_t pos = 0, lineNo = 0;
  auto problem = [&](std::size_t n, const std::string& what) {
    problems.push_back("line " + std::to_string(n) + ": " + what);
  };
  while (pos < text.size() && !(rules.forImport && !problems.empty())) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string logical(TrimRight(std::string_view(text).substr(pos, end - pos)));
    pos = end + 1;
    std::size_t firstLine = ++lineNo;
    // Hex data continues on the next line after a trailing backslash.
    while (!logical.empty() && logical.back() == '\\' && logical.find("=hex") != std::string::npos &&
           pos < text.size()) {
      logical.pop_back();
      end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      logical += TrimLeft(TrimRight(std::string_view(text).substr(pos, end - pos)));
      pos = end + 1;
      ++lineNo;
    }
    std::string_view line = TrimLeft(logical);
    if (line.empty() || line.front() == ';') continue;
    if (!sawHeader) {
      sawHeader = true;
      if (line == kRegFileHeader || line == "REGEDIT4") continue;
      problem(firstLine, "missing header");
    }
    if (line.front() == '[') {
      std::size_t close = line.rfind(']');
      if (close == std::string_view::npos) {
        problem(firstLine, "unterminated key name");
        current = nullptr;
        inForeignSection = true;
        continue;
      }
      std::string_view path = line.substr(1, close - 1);
      bool remove = !path.empty() && path.front() == '-';
      if (remove) path.remove_prefix(1);
      std::size_t slash = path.find('\\');
      std::string_view rootPart = path.substr(0, slash);
      std::string_view rest = slash == std::string_view::npos ? "" : path.substr(slash + 1);
      auto r = RootFromName(rootPart);
      if (!r || (rules.onlyRoot && *r != *rules.onlyRoot)) {
        problem(firstLine, outside);
        current = nullptr;
        inForeignSection = true;
        continue;
      }
      const RegRoot rootId = *r;
      if (std::find(roots.begin(), roots.end(), rootId) == roots.end()) roots.push_back(rootId);
      inForeignSection = false;
      if (remove && rules.forImport) {
        problem(firstLine, std::string("deletes a key") + kNoDeletions);
        continue;
      }
      if (remove) {
        // Removes the whole subtree, as importing such a line does.
        auto parts = SplitKeyPath(rest);
        if (parts && !parts->empty()) {
          RegKeyNode* parent = &tree.Root(rootId);
          for (std::size_t i = 0; parent && i + 1 < parts->size(); ++i) {
            parent = parent->Child((*parts)[i]);
          }
          if (parent) parent->RemoveChild(parts->back());
        }
        current = nullptr;
        continue;
      }
      if (const auto parts = SplitKeyPath(rest); parts && parts->size() > kMaxKeyDepth) {
        problem(firstLine, "key nested deeper than " + std::to_string(kMaxKeyDepth) + " levels");
        current = nullptr;
        inForeignSection = true;
        continue;
      }
      if (tree.CreateKey(rootId, rest) != kRegOk) {
        problem(firstLine, "bad key name");
        current = nullptr;
        inForeignSection = true;
        continue;
      }
      current = tree.Find(rootId, rest);
      continue;
    }
    if (line.front() == '"' || line.front() == '@') {
      std::string name;
      std::string_view v = line;
      if (v.front() == '@') {
        v.remove_prefix(1);
      } else {
        auto q = ReadQuoted(v);
        if (!q) {
          problem(firstLine, "unterminated value name");
          continue;
        }
        name = std::move(*q);
        // The registry refuses such a name; taken here, it would only fail
        // later, when the key is written.
        if (!IsValidValueName(name)) {
          problem(firstLine, "value name with a control character");
          continue;
        }
      }
      v = TrimLeft(v);
      if (v.empty() || v.front() != '=') {
        problem(firstLine, "missing '='");
        continue;
      }
      bool erase = false;
      auto value = ReadData(v.substr(1), erase);
      if (!value) {
        problem(firstLine, "unreadable value data");
        continue;
      }
      if (!current) {
        if (!inForeignSection) problem(firstLine, "value outside a key");
        continue;
      }
      if (erase && rules.forImport) {
        problem(firstLine, std::string("deletes a value") + kNoDeletions);
      } else if (erase) {
        current->RemoveValue(name);
      } else {
        current->SetValue(name, *value);
      }
      continue;
    }
    problem(firstLine, "unreadable line");
  }
}

}  // namespace

void ParseRegFile(std::string_view text, RegRoot rootId, RegistryTree& tree, std::vector<std::string>& problems) {
  tree.Clear(rootId);
  std::vector<RegRoot> roots;
  ParseInto(text, ParseRules{rootId, false}, tree, roots, problems);
}

void ParseRegImportText(std::string_view text, RegistryTree& tree, std::vector<RegRoot>& roots,
                        std::vector<std::string>& problems) {
  ParseInto(text, ParseRules{std::nullopt, true}, tree, roots, problems);
}

}  // namespace zarnix::platform
