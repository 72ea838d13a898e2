// Which Windows the machine claims to be, and whether the program runs on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "infra/Infra.h"
#include "platform/OsVersion.h"
#include "platform/machine/Edition.h"

namespace zarnix {

inline constexpr const char* kNtCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Finds the machine's edition from its version and sets infra.System's
// DetectedEdition and version flags from it; returns the major version, the
// minor version goes out through minor. NT 5.0 counts as XP when the
// registry's "ProductName" says so, and so do the later NT 5 releases.
std::int16_t GetWinVersion(Infra& infra, const platform::OsVersion& version,
                           std::int16_t& minor);

// Makes the edition the one the program runs on: DetectedEdition and the
// edition flags (platform::EditionFlagsOf). No edition clears the flags.
void ApplyEdition(SystemState& system, std::optional<platform::Edition> edition);

// The NT service-pack number from "CSDVersion" ("Service Pack 3" gives 3);
// the edition's own service-pack text when the registry has none; 0 when
// there is none.
std::int16_t GetServicePack(Infra& infra, const platform::OsVersion& version);

// The fatal message when the system does not qualify, else empty. Uses the
// major and minor versions GetWinVersion found.
std::string CheckSystemRequirements(Infra& infra, const platform::OsVersion& version);

}  // namespace zarnix
