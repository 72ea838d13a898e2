// Windows names and paths: splitting a path into components, checking a
// long name the way Windows does, comparing names without regard to case,
// and converting between UTF-8 (our strings) and UTF-16 (long names on disk).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/files/DriveFiles.h"

namespace zarnix::platform::files {

inline constexpr std::size_t kMaxPathDepth = 128;
inline constexpr std::size_t kMaxLongNameUnits = 255;

// Splits "X:\a\b", "\a\b", "a/b" into {"a","b"}; "." is dropped and ".."
// goes up (never above the root). An empty result is the root.
FileStatus SplitWindowsPath(std::string_view path, std::vector<std::string>& components);

// Checks a component for use as a new name: trailing dots and blanks are
// dropped (as Windows does), then an empty name, a character Windows forbids
// (control characters and \ / : * ? " < > |) or a name longer than 255
// UTF-16 units is refused. The cleaned name is returned in out.
FileStatus CleanLongName(std::string_view name, std::string& out);

// UTF-8 <-> UTF-16; invalid input gives false.
bool Utf8ToUtf16(std::string_view in, std::u16string& out);
bool Utf16ToUtf8(std::u16string_view in, std::string& out);

// Upper-case form used to compare names (ASCII and Latin-1 letters).
char16_t UpcaseUnit(char16_t c);
std::u16string UpcaseName(std::u16string_view name);
// True when both UTF-8 names are the same name to Windows.
bool SameName(std::string_view a, std::string_view b);

}  // namespace zarnix::platform::files
