// Which file of a drive Windows uses as its paging file, so the volume pass
// keeps it in place and draws it as such. The NT family lists its paging
// files in the registry ("PagingFiles": a path, then the sizes); Windows
// 9x keeps one swap file, named in system.ini's [386Enh] section, in the
// Windows folder when nothing says otherwise.
#pragma once

#include <string>
#include <vector>

namespace zarnix::platform {
enum class Edition;
class DriveTable;
class Registry;
}  // namespace zarnix::platform

namespace zarnix::system {

// The paging file of the machine's drive letter as the Windows edition the
// program runs as names it: the NT family from the registry's "PagingFiles" (registry may
// be null: none), Windows 9x from SYSTEM.INI in its Windows folder, read
// through the machine's drives. Ask before the drive is opened for
// writing: reading SYSTEM.INI may open that same drive. Empty when none.
std::string MachinePagingFileOn(char letter, platform::Edition edition, platform::DriveTable& table,
                                platform::Registry* registry);

// A small settings file of the machine ("C:\WINDOWS\SYSTEM.INI") read
// through its drive table, a host folder or a volume alike; empty when it
// is missing, unreadable or larger than any settings file.
std::string ReadMachineSettingsFile(platform::DriveTable& table, const std::string& path);

// The paging file on drive letter among "PagingFiles" lines ("D:\pagefile.sys
// 64 128"); a later line for the drive overrides an earlier one; a bare root
// ("D:") names no file. Empty when none.
std::string NtPagingFileOn(char letter, const std::vector<std::string>& pagingFilesLines);

// The NT family's paging file on drive letter as the machine's registry
// lists it; empty without a registry or a line for the drive. The window
// and the command line both ask this, so both keep the same file in place.
std::string NtPagingFileOf(platform::Registry* registry, char letter);

// The 9x swap file on drive letter, from the text of system.ini (empty text:
// no such file) and the Windows folder ("C:\WINDOWS"). Empty when paging is
// off or the swap file is on another drive.
std::string SwapFileOn(char letter, const std::string& systemIni, const std::string& windowsDir);

// The upper-case file name part of a path: "D:\pagefile.sys" -> "PAGEFILE.SYS".
std::string PagingFileNameOf(const std::string& path);

}  // namespace zarnix::system
