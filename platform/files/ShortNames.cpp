/*
 * Builds the 11-byte short name stored beside a long name, and turns a stored short name back into
 * text. ChooseShortName upper-cases the long name and forms the basis from it. It keeps the basis
 * alone when that spells the whole long name, and otherwise tries numeric tails, asking the
 * caller's taken callback about each candidate in turn. ShortNameText undoes the stored form: it
 * trims the blank padding, puts the dot back and applies the lower-case bits.
 */
#include "platform/files/ShortNames.h"

#include <cerrno>

#include "platform/files/WinNames.h"
#include "platform/text/CodePage437.h"

namespace zarnix::platform::files {
namespace {

// Only upper-case letters, digits and these punctuation marks are accepted; every other character
// is refused, lower-case letters included, so callers pass upper-cased text.
bool ValidShortChar(char16_t c) {
  if (c >= u'A' && c <= u'Z') return true;
  if (c >= u'0' && c <= u'9') return true;
  static constexpr std::u16string_view kSpecial = u"$%'-_@~`!(){}^#&";
  return kSpecial.find(c) != std::u16string_view::npos;
}

enum class CaseKind { None, Lower, Upper, Mixed };

// Looks only at ASCII letters, so digits and other characters leave the kind at None: "123" gives
// None and "ab1" gives Lower.
CaseKind CaseOf(std::u16string_view part) {
  bool lower = false;
  bool upper = false;
  for (char16_t c : part) {
    if (c >= u'a' && c <= u'z') lower = true;
    if (c >= u'A' && c <= u'Z') upper = true;
  }
  if (lower && upper) return CaseKind::Mixed;
  if (lower) return CaseKind::Lower;
  if (upper) return CaseKind::Upper;
  return CaseKind::None;
}

}  // namespace

FileStatus ChooseShortName(std::string_view longName,
                           const std::function<bool(const ShortName11&)>& taken,
                           ShortNameChoice& out) {
  std::u16string wide;
  // Invalid UTF-8 and an empty name are refused before any candidate is offered to taken.
  if (!Utf8ToUtf16(longName, wide) || wide.empty()) return EINVAL;
  std::u16string upper = UpcaseName(wide);

  // Blanks anywhere and dots at the start are dropped from the basis.
  std::u16string stripped;
  for (char16_t c : upper) {
    if (c == u' ') continue;
    if (c == u'.' && stripped.empty()) continue;
    stripped.push_back(c);
  }
  bool lossy = false;
  auto convert = [&lossy](char16_t c) -> std::uint8_t {
    if (ValidShortChar(c)) return static_cast<std::uint8_t>(c);
    lossy = true;
    return '_';
  };
  std::size_t lastDot = stripped.rfind(u'.');
  std::u16string base;
  std::u16string ext;
  // The base stops at the first dot while the extension starts after the last one, so "A.B.C"
  // gives base "A" and extension "C". The fit test below then fails because "A.C" is not the whole
  // name.
  for (char16_t c : stripped) {
    if (c == u'.' || base.size() == 8) break;
    base.push_back(c);
  }
  if (lastDot != std::u16string::npos) {
    for (std::size_t i = lastDot + 1; i < stripped.size() && ext.size() < 3; ++i) ext.push_back(stripped[i]);
  }
  ShortName11 basis;
  basis.fill(' ');
  for (std::size_t i = 0; i < base.size(); ++i) basis[i] = convert(base[i]);
  for (std::size_t i = 0; i < ext.size(); ++i) basis[8 + i] = convert(ext[i]);
  // A name made only of blanks and dots leaves no base, so "_" fills the first byte and the entry
  // is never all blanks.
  if (base.empty()) basis[0] = '_';

  // The long name fits 8.3 when the basis spells it exactly, case aside.
  std::u16string spelled = base;
  if (!ext.empty()) spelled += u"." + ext;
  // The basis is compared with upper rather than stripped, so dropped blanks or leading dots also
  // force a tail: "A B.TXT" spells "AB.TXT" and does not fit.
  bool fits = !lossy && !base.empty() && spelled == upper;

  out = ShortNameChoice{};
  if (fits) {
    std::size_t dot = wide.find(u'.');
    std::u16string_view wv(wide);
    // Case is judged on the original text, split at its single dot. "readme.txt" sets both
    // lower-case bits and needs no long name, while "ReadMe.txt" keeps "README  TXT" but needs a
    // long name because the bits cannot record mixed case.
    CaseKind baseCase = CaseOf(wv.substr(0, dot));
    CaseKind extCase = dot == std::u16string::npos ? CaseKind::None : CaseOf(wv.substr(dot + 1));
    bool mixed = baseCase == CaseKind::Mixed || extCase == CaseKind::Mixed;
    if (!mixed) {
      if (baseCase == CaseKind::Lower) out.caseFlags |= kLowerCaseBase;
      if (extCase == CaseKind::Lower) out.caseFlags |= kLowerCaseExt;
    }
    out.needsLongName = mixed;
    if (!taken(basis)) {
      out.name = basis;
      return 0;
    }
  }
  // Reached when the name does not fit or its basis is taken; a tailed name always carries a long
  // name and no case bits.
  out.needsLongName = true;
  out.caseFlags = 0;
  std::size_t baseLen = base.empty() ? 1 : base.size();
  for (std::uint32_t n = 1; n <= 999999; ++n) {
    std::string tail = "~" + std::to_string(n);
    // The tail overwrites the end of the base. For "My Document.txt" the basis is "MYDOCUMETXT",
    // and ~1 keeps six characters to give "MYDOCU~1TXT"; ~100000 keeps only one.
    std::size_t keep = std::min(baseLen, 8 - tail.size());
    ShortName11 candidate = basis;
    for (std::size_t i = keep; i < 8; ++i) candidate[i] = ' ';
    for (std::size_t i = 0; i < tail.size(); ++i) candidate[keep + i] = static_cast<std::uint8_t>(tail[i]);
    if (!taken(candidate)) {
      out.name = candidate;
      return 0;
    }
  }
  return EEXIST;
}

std::string ShortNameText(const ShortName11& name, std::uint8_t caseFlags) {
  // Bytes from 0x80 up go through code page 437 and ignore the case bits, and bytes below 0x20
  // become "_".
  auto unit = [](std::uint8_t c, bool lower) -> char16_t {
    // Short names keep their characters in the OEM code page (437).
    if (c >= 0x80) return Cp437ToUnicode(c);
    if (lower && c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c + 0x20);
    if (c < 0x20) return u'_';
    return static_cast<char16_t>(c);
  };
  std::u16string wide;
  // Trailing blanks are padding and are trimmed from the base and the extension separately, so an
  // all-blank extension writes no dot.
  std::size_t baseEnd = 8;
  while (baseEnd > 0 && name[baseEnd - 1] == ' ') --baseEnd;
  for (std::size_t i = 0; i < baseEnd; ++i) {
    // A first byte of 0x05 is the stored form of 0xE5, because 0xE5 itself marks a deleted entry
    // in FAT folders.
    std::uint8_t c = (i == 0 && name[0] == 0x05) ? 0xE5 : name[i];
    wide.push_back(unit(c, (caseFlags & kLowerCaseBase) != 0));
  }
  std::size_t extEnd = 11;
  while (extEnd > 8 && name[extEnd - 1] == ' ') --extEnd;
  if (extEnd > 8) {
    wide.push_back(u'.');
    for (std::size_t i = 8; i < extEnd; ++i) wide.push_back(unit(name[i], (caseFlags & kLowerCaseExt) != 0));
  }
  std::string out;
  Utf16ToUtf8(wide, out);
  return out;
}

}  // namespace zarnix::platform::files
