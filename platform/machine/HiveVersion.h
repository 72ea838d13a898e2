// The version an NT installation records about itself, read from its
// SOFTWARE registry hive (the file WINDOWS\system32\config\software) with
// hivex: the key Microsoft\Windows NT\CurrentVersion, values
// CurrentVersion ("5.1"), ProductName and CSDVersion. Only read: the
// installation's registry is never written.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/Result.h"

namespace zarnix::platform {

struct NtVersionValues {
  std::string currentVersion;  // "4.0", "5.0", "5.1", ...
  std::string productName;     // "Microsoft Windows XP"; may be empty
  std::string csdVersion;      // "Service Pack 2"; empty when none
};

// The hive's bytes as read from the drive. EINVAL when they are not a hive
// hivex accepts, ENOENT when the key or CurrentVersion is missing.
Result<NtVersionValues> ReadNtVersionFromHive(std::span<const std::uint8_t> hive);

}  // namespace zarnix::platform
