// The `.reg` text format of the registry editor, for one root key per file:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\Software\Halvorn\Zarnix\Settings]
//   "Ver"="Zarnix 7.22"
//   "Tips"=dword:ffffffff
//   @="default value"
//   "Path"=hex(2):25,00,53,00,...     expandable string, UTF-16LE with its NUL
//   "List"=hex(7):61,00,00,00,00,00   multi-string, UTF-16LE, ended by an empty string
//   "Raw"=hex:01,02,03
//
// Names and strings escape backslash and double quote. Long hex lines are
// continued with a trailing backslash, as the editor writes them. Strings
// holding control characters are written as hex(1) so a line break never
// splits a line of the file. Files are written as UTF-8; UTF-16LE files
// (with their byte-order mark) and "REGEDIT4" files are read as well.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/RegistryTree.h"

namespace zarnix::platform {

inline constexpr std::string_view kRegFileHeader = "Windows Registry Editor Version 5.00";

// The whole file for one root.
std::string FormatRegFile(const RegKeyNode& root, RegRoot rootId);

// Loads a file into the (cleared) tree of rootId. Lines that cannot be
// understood are skipped and described in problems ("line 7: ..."); the
// caller decides whether the file may then be rewritten.
void ParseRegFile(std::string_view text, RegRoot rootId, RegistryTree& tree,
                  std::vector<std::string>& problems);

// A .reg file given to import: keys of any root, in any order, added to
// the tree; roots gets the roots it names, in the order first named. An
// import only adds, so a deletion ("[-KEY]", "NAME"=-) is a problem as an
// unreadable line is, and reading stops at the first problem.
void ParseRegImportText(std::string_view text, RegistryTree& tree, std::vector<RegRoot>& roots,
                        std::vector<std::string>& problems);

// Text conversions used by the format (exposed for tests).
std::vector<std::uint8_t> Utf8ToUtf16Le(std::string_view s);
std::string Utf16LeToUtf8(const std::uint8_t* data, std::size_t size);

}  // namespace zarnix::platform
