// The registry keys and the SYSTEM.INI a Windows installation of each
// edition comes with, as far as the program's tune-ups read and write
// them: TCP/IP parameters, memory management, Internet settings, Explorer's
// advanced options and the mail program's identities on every edition;
// on Windows 9x also the network transports with a TCP/IP entry, the
// MSTCP driver key, the file-system cache profiles and SYSTEM.INI with its
// [386Enh] section. Without them every tune-up page would read nothing and
// skip every write, since those pages open keys but never create them.
//
// Both routines only add what is missing: a key, value, file or section the
// machine already has is left exactly as it is.
#pragma once

#include "platform/Registry.h"
#include "platform/Result.h"
#include "platform/files/DriveFiles.h"
#include "platform/machine/Edition.h"

namespace zarnix::platform {

inline constexpr const char* kTcpipParametersKey = "System\\CurrentControlSet\\Services\\Tcpip\\Parameters";
inline constexpr const char* kInternetSettingsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr const char* kExplorerAdvancedKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
inline constexpr const char* kIdentitiesKey = "Identities";
inline constexpr const char* kOutlookExpressKey = "Software\\Microsoft\\Outlook Express";
inline constexpr const char* kNetTransKey = "System\\CurrentControlSet\\Services\\Class\\NetTrans";
inline constexpr const char* kMstcpKey = "System\\CurrentControlSet\\Services\\VxD\\MSTCP";
inline constexpr const char* kFsTemplatesKey = "Software\\Microsoft\\Windows\\CurrentVersion\\FS Templates";
// The identity every new machine's user has.
inline constexpr const char* kMainIdentityId = "{8E4A3A60-2F1B-11D7-9C4E-444553540000}";

// Adds the edition's missing keys and values.
Result<void> InstallWindowsKeys(Registry& registry, Edition edition);

// Windows 9x: creates WINDOWS\SYSTEM.INI on the drive holding the Windows
// folder when it is missing, or adds an empty [386Enh] section to one that
// has none (every other byte kept). Nothing on the NT family.
Result<void> InstallSystemIni(files::DriveFiles& windowsDrive, Edition edition);

}  // namespace zarnix::platform
