// Telling which Windows is installed on a drive, from its own files, so a
// machine made from a virtual machine's disk claims the edition the guest
// really runs.
//
// The rule, in this order:
//   1. NT family: the SOFTWARE hive WINDOWS\system32\config\software (then
//      WINNT\system32\config\software) read with hivex; its CurrentVersion
//      "4.0" is NT 4.0, "5.0" is 2000, "5.1" is XP.
//   2. Windows 9x: the Windows folder is the WinDir of MSDOS.SYS's [Paths]
//      section (\WINDOWS when MSDOS.SYS names none); it is an installation
//      when it holds WIN.COM and the registry's SYSTEM.DAT. The version is
//      the product version in the fixed version block of its
//      SYSTEM\KERNEL32.DLL: 4.0 below build 1000 is 95, 4.0 from build 1000
//      is 95 OSR2, 4.10 below build 2222 is 98, 4.10 from build 2222 is
//      98 SE, 4.90 is Me.
// Every file is only read, and each one is read up to a size bound.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/Result.h"
#include "platform/files/DriveFiles.h"
#include "platform/machine/Edition.h"

namespace zarnix::platform {

struct InstalledWindows {
  Edition edition = Edition::WinXP;
  std::string source;   // the file the version came from: "\WINDOWS\SYSTEM\KERNEL32.DLL"
  std::string version;  // as found: "5.1 Microsoft Windows XP Service Pack 2", "4.10.2222"
};

// ENOENT when the drive holds no installation this rule finds; ENOTSUP
// when it holds one whose version is none of the editions (the message
// says which version); other codes when a file could not be read.
Result<InstalledWindows> FindInstalledWindows(files::DriveFiles& drive);

// The NT edition of a CurrentVersion value; nullopt for any other.
std::optional<Edition> NtEditionOfVersion(const std::string& currentVersion);

struct ProductVersionNumbers {
  std::uint16_t major = 0, minor = 0, build = 0, revision = 0;
};
// The product version of the first fixed version block in a program
// file's bytes; nullopt when it has none.
std::optional<ProductVersionNumbers> FindProductVersion(std::span<const std::uint8_t> file);
// The 9x edition of a KERNEL32.DLL product version; nullopt for any other.
std::optional<Edition> Win9xEditionOfVersion(const ProductVersionNumbers& version);

}  // namespace zarnix::platform
