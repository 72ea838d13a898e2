#include "platform/boot/BootDrives.h"

#include <cerrno>
#include <cstring>

#include "platform/files/OpenDrive.h"
#include "platform/files/host/HostDriveFiles.h"
#include "platform/machine/DriveTable.h"

namespace zarnix::platform {

Result<files::DriveFiles*> BootDrives::Get(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (auto it = open_.find(letter); it != open_.end()) return it->second.get();
  if (auto it = failed_.find(letter); it != failed_.end()) return it->second;
  auto opened = OpenForWriting(letter);
  if (!opened) {
    failed_.emplace(letter, opened.error());
    return opened.release_error();
  }
  return (open_[letter] = opened.release_value()).get();
}

Result<std::unique_ptr<files::DriveFiles>> BootDrives::OpenForWriting(char letter) {
  const std::string name = std::string(1, letter) + ":";
  const DriveBacking* backing = machine_.Drive(letter);
  if (!backing) return Error::WithCode(ENOENT, "drive " + name + " is not part of this machine");
  if (backing->kind == BackingKind::HostFolder) {
    files::FileStatus status = 0;
    auto drive = files::OpenHostDrive(backing->hostPath, status);
    if (!drive) {
      return Error::WithCode(status ? status : EIO, name + " " + backing->hostPath.string() + ": " + std::strerror(status));
    }
    return drive;
  }
  DriveTable table(machine_, access_);
  VolumeOpenOptions options;
  options.writable = true;
  files::DriveOpenOptions fileOptions;
  fileOptions.writable = true;
  auto device = table.OpenVolume(letter, options);
  auto opened = device ? files::OpenVolumeFiles(device.release_value(), fileOptions)
                       : files::OpenedDriveFiles(device.release_error());
  if (!opened) return opened.release_error().Prefixed(name + " " + backing->Describe());
  return opened;
}

files::FileStatus BootDrives::Flush(char letter) {
  auto it = open_.find(letter);
  return it == open_.end() ? 0 : it->second->Flush();
}

std::string BootDrives::CloseAll() {
  std::string first;
  for (auto& [letter, drive] : open_) {
    if (const files::FileStatus s = drive->Flush(); s != 0 && first.empty()) {
      first = std::string(1, letter) + ": " + std::strerror(s);
    }
  }
  open_.clear();
  failed_.clear();
  return first;
}

std::string LongPathOnDrive(files::DriveFiles& drive, const std::string& windowsPath) {
  // Only "X:\a\b" forms are resolved; the components are looked up one by
  // one, so the walk is bounded by the path's length.
  if (windowsPath.size() < 3 || windowsPath[1] != ':' || windowsPath[2] != '\\') return windowsPath;
  std::string prefix = windowsPath.substr(0, 2);
  std::string lookup;  // "\a\b" as found so far, in long names
  std::size_t pos = 3;
  while (pos < windowsPath.size()) {
    std::size_t next = windowsPath.find('\\', pos);
    if (next == std::string::npos) next = windowsPath.size();
    const std::string component = windowsPath.substr(pos, next - pos);
    pos = next + 1;
    if (component.empty()) continue;
    files::FileInfo info;
    if (drive.Stat(lookup + "\\" + component, info) != 0) return windowsPath;
    lookup += "\\" + info.name;
  }
  return prefix + (lookup.empty() ? "\\" : lookup);
}

}  // namespace zarnix::platform
