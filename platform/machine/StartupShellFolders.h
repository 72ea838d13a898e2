// The three startup folders of the shell (the user's, the common and the
// alternate one): the Shell Folders values that name them and the folders
// themselves on the machine's C:. Windows starts every program whose
// shortcut lies in them; a clean restart parks their files.
#pragma once

#include <array>
#include <filesystem>
#include <string>

#include "platform/Registry.h"
#include "platform/Result.h"
#include "platform/files/DriveFiles.h"
#include "platform/machine/Edition.h"

namespace zarnix::platform {

struct StartupShellFolder {
  RegRoot root;
  const char* valueName;  // under Shell Folders
  std::string path;       // the Windows path the edition gives it
};

std::array<StartupShellFolder, 3> StartupShellFoldersOf(Edition edition);

// Makes a Windows folder path ("C:\A\B") and its missing parents on a drive.
Result<void> MakeFolders(files::DriveFiles& drive, const std::string& windowsPath);

// Writes the values that are missing and makes the folders they name
// under the host folder behind C: (cDrive). A value already set stays,
// and its folder is made where it points when that is on C:.
Result<void> InstallStartupShellFolders(Registry& registry, const std::filesystem::path& cDrive, Edition edition);

}  // namespace zarnix::platform
