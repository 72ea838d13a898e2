// The user's profile on the machine: the folders Windows keeps per user
// on C: (cookies, the Internet cache, history, the temporary folder), the
// registry values that name them (Shell Folders, the TEMP variable), and
// the temporary-path service over those values. A new machine gets the
// profile of its edition; an existing value or file is never overwritten.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/Result.h"
#include "platform/machine/Edition.h"

namespace zarnix::platform {

inline constexpr const char* kShellFoldersKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
inline constexpr const char* kUserEnvironmentKey = "Environment";
inline constexpr const char* kVolatileEnvironmentKey = "Volatile Environment";

// The profile folder of the edition's user ("C:\Documents and Settings\Owner"
// on the NT family, "C:\WINDOWS" on Windows 9x, where the folders live in
// the Windows folder).
std::string ProfileFolder(Edition edition);

// A Shell Folders value of the current user ("Cache", "Cookies",
// "History"); empty when the machine has none.
std::string ShellFolderOf(Registry& registry, const std::string& name);

// What GetTempPath gives, without the trailing backslash: the user's TEMP
// (then TMP) variable with %NAME% references expanded from the user's
// environment, the volatile environment and the system's; empty when none
// is set.
std::string TempPathOf(Registry& registry);

// The paging files the machine's registry names (the first field of each
// "PagingFiles" line).
std::vector<std::string> PagingFilesOf(Registry& registry);

// Writes the profile's registry values that are missing, and nothing
// else: for a machine whose C: is an installation's own drive, where no
// sample file is put.
Result<void> InstallUserProfileValues(Registry& registry, Edition edition);

// Writes the profile's registry values that are missing, and creates the
// profile's folders and sample files under the host folder behind C:
// (cDrive), and the URL cache entries that stand for the sample cookies,
// cached pages and history (urlCacheFile, UrlCacheStore). Sample files get
// ages relative to now (seconds since 1970) so the temporary-file and
// cache lists have something old and something new to show. Existing
// files, values and entries are left as they are.
Result<void> InstallUserProfile(Registry& registry, const std::filesystem::path& cDrive,
                                const std::filesystem::path& urlCacheFile, Edition edition, std::int64_t now);

}  // namespace zarnix::platform
