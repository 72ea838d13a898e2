// The Windows edition a machine claims, in the form GetVersionEx reports it.
#pragma once

#include <cstdint>
#include <string>

namespace zarnix::platform {

enum class PlatformId : std::uint32_t { Windows9x = 1, WindowsNt = 2 };

struct OsVersion {
  PlatformId platformId = PlatformId::WindowsNt;
  std::uint32_t major = 5;
  std::uint32_t minor = 1;
  std::uint32_t build = 2600;
  std::string csdVersion;  // service-pack text: " B" (95 OSR2), " A " (98 SE), "Service Pack 2", ...
};

}  // namespace zarnix::platform
