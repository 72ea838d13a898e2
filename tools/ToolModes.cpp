#include "tools/ToolModes.h"

#include <string_view>

namespace zarnix::tools {

bool ToolModeAvailable(const std::string& mode) {
  // One line per mode family the window builds; a family that lands adds its keys here.
  static constexpr std::string_view kServed[] = {
      kModeLargeFiles, kModeTypeFiles,  kModeFragmented, kModeDetail,    kModeCookies,
      kModeInternetTemp, kModeUrlCache, kModeWebContent, kModeTempFiles, kModeRecycleBin,
      // Status views.
      kModeActiveWindows, kModeOpenTasks, kModeLanUsers, kModeNetStatus, kModeProcessor, kModeMemory, kModeLog,
      // Check disk and the drive test.
      kModeCheckDisk,    kModeDriveTest,
  };
  for (std::string_view served : kServed)
    if (mode == served) return true;
  return false;
}

}  // namespace zarnix::tools
