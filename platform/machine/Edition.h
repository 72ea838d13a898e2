// The Windows editions a machine can claim, and what each one reports:
// the version numbers of GetVersionEx, the service-pack text, and the
// registry values Windows keeps about itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/OsVersion.h"
#include "platform/Registry.h"

namespace zarnix::platform {

enum class Edition { Win95, Win95Osr2, Win98, Win98SE, WinMe, Nt4, Win2000, WinXP };

// Names as machine.ini and `zarnix-machine init --edition` take them:
// "95", "95OSR2", "98", "98SE", "Me", "NT4", "2000", "XP" (any case).
std::optional<Edition> ParseEdition(std::string_view name);
const char* EditionName(Edition edition);
// Every accepted name, for help texts: "95, 95OSR2, 98, 98SE, Me, NT4, 2000, XP".
std::string EditionNameList();

bool IsNtEdition(Edition edition);

// The flags the program keeps about the Windows it runs on. The window's
// system state and every pass's engine state take them from EditionFlagsOf,
// so one edition means the same thing to both. A Windows the program does not
// know (no edition) sets none of them.
struct EditionFlags {
  bool IsWinNT = false;
  bool IsNt4 = false;
  bool IsWin2000 = false;
  bool IsWinXP = false;
  bool IsWinMe = false;
};
EditionFlags EditionFlagsOf(std::optional<Edition> edition);
// The release's own version numbers and service-pack text, for instance
// 5.1.2600 "Service Pack 2" for XP, 4.10.2222 " A " for 98 SE.
OsVersion OsVersionOf(Edition edition);
// The build number as GetVersionEx fills dwBuildNumber: on Windows 9x the
// high word repeats the major and minor version, on NT it is the build.
std::uint32_t Win32BuildNumber(const OsVersion& version);
// "Microsoft Windows XP", ...
std::string ProductNameOf(Edition edition);
// Installed memory a fresh machine of that edition gets, in MB.
std::uint32_t DefaultMemoryMb(Edition edition);
// The Windows folder and system folder as the program sees them.
std::string WindowsDirOf(Edition edition);  // "C:\\WINDOWS"
std::string SystemDirOf(Edition edition);   // "C:\\WINDOWS\\SYSTEM32" (NT) or "C:\\WINDOWS\\SYSTEM"

// Writes the values Windows keeps about its own version (product name,
// version, build, service pack; the Windows and program folders) into the
// registry, as a real installation of that edition has them.
RegStatus WriteWindowsVersionKeys(Registry& registry, Edition edition);

}  // namespace zarnix::platform
