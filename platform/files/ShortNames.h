// 8.3 names as Windows makes them for a long name: the basis name (upper
// case, characters a short name cannot hold become "_", blanks and leading
// dots dropped, eight characters before the last dot and three after) and,
// when the long name does not fit 8.3 or the basis is taken, a numeric tail
// "~N" that keeps the name unique in its folder.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files/DriveFiles.h"

namespace zarnix::platform::files {

using ShortName11 = std::array<std::uint8_t, 11>;  // "README  TXT" as stored

// Case bits Windows NT keeps in a short entry for all-lower-case parts.
inline constexpr std::uint8_t kLowerCaseBase = 0x08;
inline constexpr std::uint8_t kLowerCaseExt = 0x10;

struct ShortNameChoice {
  ShortName11 name{};
  bool needsLongName = false;  // the long name differs from the short one
  std::uint8_t caseFlags = 0;  // kLowerCaseBase/kLowerCaseExt when no long name is needed
};

// taken(name) says whether a short name is already used in the folder. The
// long name must have passed CleanLongName. Fails with EEXIST when every
// tail up to ~999999 is taken.
FileStatus ChooseShortName(std::string_view longName,
                           const std::function<bool(const ShortName11&)>& taken,
                           ShortNameChoice& out);

// "README.TXT" from "README  TXT"; caseFlags lower-cases the parts as stored.
std::string ShortNameText(const ShortName11& name, std::uint8_t caseFlags = 0);

}  // namespace zarnix::platform::files
