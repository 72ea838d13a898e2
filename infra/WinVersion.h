// Which Windows the machine claims to be, and whether the program runs on it.
#pragma once

#include <cstdint>
#include <string>

#include "infra/Infra.h"
#include "platform/OsVersion.h"

namespace zarnix {

inline constexpr const char* kNtCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Sets the version flags of infra.System from the machine's edition and
// returns the major version; the minor version goes out through minor.
// NT 5.0 counts as XP when the registry's "ProductName" says so.
std::int16_t GetWinVersion(Infra& infra, const platform::OsVersion& version,
                           std::int16_t& minor);

// The NT service-pack number from "CSDVersion" ("Service Pack 3" gives 3);
// the edition's own service-pack text when the registry has none; 0 when
// there is none.
std::int16_t GetServicePack(Infra& infra, const platform::OsVersion& version);

// The fatal message when the system does not qualify, else empty. Uses the
// major and minor versions GetWinVersion found.
std::string CheckSystemRequirements(Infra& infra, const platform::OsVersion& version);

}  // namespace zarnix
