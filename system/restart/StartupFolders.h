// Parking the files of the three startup folders for a clean restart and
// bringing them back. A folder's files go to "Startup0", "Startup1" or
// "Startup2" in the program's folder; INI files stay, as programs keep
// their settings there and nothing is started from them.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "platform/files/DriveFiles.h"

namespace zarnix::system::restart {

struct StartupFolderSet {
  // The user's, the common and the alternate startup folder (shell folders
  // 7, 24 and 29) as Windows paths; an empty one is skipped.
  std::array<std::string, 3> folders;
  // The program's folder with its trailing backslash.
  std::string programDir;
  // The files of the drive a Windows path lies on; null when there is none.
  std::function<platform::files::DriveFiles*(char letter)> drive;
  // Opens every file of a startup folder, starting its programs.
  std::function<void(const std::string& folder)> openAll;
};

// flags as for MoveRunKey (suspend, start at once). When suspending, false
// when a file could not be moved; a folder that cannot be listed is left
// as it is and the others are still handled.
bool MoveStartupFolders(StartupFolderSet& set, int flags);

}  // namespace zarnix::system::restart
