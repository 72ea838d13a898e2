// The paging-file configuration, one entry per drive index (1 = C: ..
// 24 = Z:), as the setup and its page edit it, and its two stored forms:
// the NT family's "PagingFiles" lines (also the settings "PagingIn" and
// "PagingOut") and the [386Enh] section of a Windows 9x system.ini.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ntfs/PagingFiles.h"
#include "platform/IniDocument.h"

namespace zarnix::system::vm {

enum PagingKind : std::int32_t {
  kPagingCustom = 6,   // given sizes
  kPagingManaged = 7,  // Windows sizes it (minimum 0)
  kPagingNone = 8,
};

using PagingEntry = ntfs::PagingFileRecord;
// Index 0 (A:) is never used; entries 1 .. 24 stand for C: .. Z:.
using PagingTable = std::array<PagingEntry, 25>;

inline constexpr int kFirstPagingDrive = 1;
inline constexpr int kLastPagingDrive = 24;

// "C" for index 1, "D" for 2 ...
char LetterOfPagingIndex(int index);
// 1 for 'C' or 'c' ... ; -1 for a letter that has no entry.
int PagingIndexOfLetter(char letter);

// Fills every entry from the lines: kind 8 and sizes 0 unless a line for
// the drive says otherwise; a line counts for a drive when its first
// character is the upper-case letter, and a later line overrides an
// earlier one. Root and Path keep what they held unless a line sets them.
void ReadPagingList(const std::vector<std::string>& lines, PagingTable& table);

// One line per entry that is not kind 8: path (or root), minimum, maximum.
std::vector<std::string> WritePagingList(const PagingTable& table);

// The file an entry names: its path, or for a bare root nothing.
std::string PagingPathOf(const PagingEntry& entry);

// Windows 9x: the swap file of system.ini's [386Enh] section (sizes in KB
// there, whole MB here). windowsDir ("C:\WINDOWS") is where the file lies
// when only a drive or nothing is named.
void ReadSwapSettings(const platform::IniDocument& systemIni, const std::string& windowsDir, PagingTable& table);

// Writes the table's one paging file (the first entry that is not kind 8)
// into [386Enh]; "Paging=off" when there is none.
void WriteSwapSettings(const PagingTable& table, platform::IniDocument& systemIni);

// The leading decimal digits of text as a whole number (0 when there are
// none, or when they do not fit): how a size field is read.
std::int64_t LeadingNumber(const std::string& text);

}  // namespace zarnix::system::vm
