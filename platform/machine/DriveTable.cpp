#include "platform/machine/DriveTable.h"

#include <cerrno>

namespace zarnix::platform {

std::vector<char> DriveTable::Letters() const {
  std::vector<char> out;
  for (const auto& [letter, backing] : machine_.Config().drives) out.push_back(letter);
  return out;
}

int DriveTable::DriveType(char letter) const {
  const DriveBacking* b = Backing(letter);
  if (!b) return kDriveNoRootDir;
  return (letter == 'A' || letter == 'a') ? kDriveRemovable : kDriveFixed;
}

std::optional<std::filesystem::path> DriveTable::HostFolder(char letter) const {
  const DriveBacking* b = Backing(letter);
  if (!b || b->kind != BackingKind::HostFolder) return std::nullopt;
  return b->hostPath;
}

Result<std::unique_ptr<BlockDevice>> DriveTable::OpenVolume(char letter, VolumeOpenOptions options) {
  const DriveBacking* b = Backing(letter);
  if (!b) return Error::WithCode(ENOENT, std::string(1, letter) + ": is not a drive of this machine");
  return access_.Open(*b, options);
}

Result<VolumeInfo> DriveTable::Probe(char letter) {
  VolumeOpenOptions options;
  options.lock = false;
  const std::unique_ptr<BlockDevice> dev = TRY(OpenVolume(letter, options));
  VolumeInfo info = ProbeVolume(*dev);
  if (info.kind != VolumeKind::None) return info;
  return Error::Invalid(info.problem.empty() ? dev->Describe() + " holds no FAT or NTFS volume" : info.problem);
}

}  // namespace zarnix::platform
