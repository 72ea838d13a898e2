// The statistics lines logged after each pass, the volume line, and the
// drive's last-defrag date kept by the system in its registry.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "engine/EngineState.h"

namespace zarnix::platform {
class Registry;
}

namespace zarnix::engine {

// Size text of a count of 512-byte sectors: ".5KB", "1.50MB", "1.02GB", ...
std::string FormatSectors(std::int64_t sectors512);
// A count of the volume's own sectors in 512-byte units (4096-byte sectors count 8).
std::int64_t ToSectors512(const EngineState& s, std::int64_t sectors);

// DriveName & " " & FileSystemName & " volume = " & size of the data area.
std::string VolumeLine(const EngineState& s);
// "Free space = ", the full-analysis lines or "Files and folders = ", "Last defrag = ".
std::vector<std::string> StatisticsLines(const EngineState& s);
void LogVolumeStatistics(EngineState& s);

inline constexpr const char* kLastOptimizeKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\LastOptimize";
// "MMMM dd yyyy" of the stored date, or "" when there is none.
std::string ReadLastDefrag(platform::Registry& registry, char driveLetter);
// Stores the given local time as the drive's last-defrag date.
bool WriteLastDefrag(platform::Registry& registry, char driveLetter, std::time_t now);

}  // namespace zarnix::engine
