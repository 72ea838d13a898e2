#include "platform/machine/StartupShellFolders.h"

#include <cstring>

#include "platform/files/host/HostDriveFiles.h"
#include "platform/machine/UserProfile.h"

namespace zarnix::platform {

std::array<StartupShellFolder, 3> StartupShellFoldersOf(Edition edition) {
  if (IsNtEdition(edition)) {
    const std::string user = ProfileFolder(edition) + "\\Start Menu\\Programs\\";
    return {{{RegRoot::CurrentUser, "Startup", user + "Startup"},
             {RegRoot::LocalMachine, "Common Startup",
              "C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\Startup"},
             {RegRoot::CurrentUser, "AltStartup", user + "AltStartup"}}};
  }
  return {{{RegRoot::CurrentUser, "Startup", "C:\\WINDOWS\\Start Menu\\Programs\\StartUp"},
           {RegRoot::LocalMachine, "Common Startup", "C:\\WINDOWS\\All Users\\Start Menu\\Programs\\StartUp"},
           {RegRoot::CurrentUser, "AltStartup", "C:\\WINDOWS\\Start Menu\\Programs\\AltStartup"}}};
}

Result<void> MakeFolders(files::DriveFiles& drive, const std::string& windowsPath) {
  // "C:\A\B": "\A", then "\A\B"; a folder that is there already is fine.
  for (std::size_t at = windowsPath.find('\\', 3); ; at = windowsPath.find('\\', at + 1)) {
    const std::string part = windowsPath.substr(2, at == std::string::npos ? std::string::npos : at - 2);
    files::FileInfo info;
    if (drive.Stat(part, info) != 0) {
      if (const files::FileStatus s = drive.MakeFolder(part); s != 0) {
        return Error::WithCode(s, "cannot create " + windowsPath.substr(0, 2) + part + ": " + std::strerror(s));
      }
    } else if (!info.isFolder) {
      return Error::WithCode(ENOTDIR, windowsPath.substr(0, 2) + part + " is a file");
    }
    if (at == std::string::npos) return Ok();
  }
}

Result<void> InstallStartupShellFolders(Registry& registry, const std::filesystem::path& cDrive, Edition edition) {
  files::FileStatus status = 0;
  std::unique_ptr<files::DriveFiles> c = files::OpenHostDrive(cDrive, status);
  if (!c) return Error::WithCode(status, "C: cannot be opened: " + std::string(std::strerror(status)));
  for (const StartupShellFolder& f : StartupShellFoldersOf(edition)) {
    std::string path = f.path;
    const auto value = registry.GetValue(f.root, kShellFoldersKey, f.valueName);
    if (value && value->type == RegType::String) {
      path = value->text;
    } else if (registry.Apply(f.root, {RegEdit::Set(kShellFoldersKey, f.valueName, RegValue::String(path))}) !=
               kRegOk) {
      return Error::WithCode(EIO, std::string("the Shell Folders value \"") + f.valueName + "\" could not be written");
    }
    if (path.size() < 4 || (path[0] != 'C' && path[0] != 'c') || path[1] != ':' || path[2] != '\\') continue;
    TRY(MakeFolders(*c, path));
  }
  return Ok();
}

}  // namespace zarnix::platform
