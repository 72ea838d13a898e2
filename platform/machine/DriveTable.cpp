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

std::unique_ptr<BlockDevice> DriveTable::OpenVolume(char letter, VolumeOpenOptions options,
                                                    std::string& error) {
  const DriveBacking* b = Backing(letter);
  if (!b) {
    error = std::string(1, letter) + ": is not a drive of this machine";
    return nullptr;
  }
  return access_.Open(*b, options, error);
}

Result<std::unique_ptr<BlockDevice>> DriveTable::OpenVolumeOrError(char letter, VolumeOpenOptions options) {
  const DriveBacking* b = Backing(letter);
  if (!b) return Error::WithCode(ENOENT, std::string(1, letter) + ": is not a drive of this machine");
  std::string error;
  int code = 0;
  std::unique_ptr<BlockDevice> device = access_.Open(*b, options, error, code);
  if (!device) return Error::WithCode(code != 0 ? code : EIO, error);
  return device;
}

VolumeInfo DriveTable::Probe(char letter, std::string& error) {
  VolumeOpenOptions options;
  options.lock = false;
  auto dev = OpenVolume(letter, options, error);
  if (!dev) return {};
  VolumeInfo info = ProbeVolume(*dev);
  if (info.kind == VolumeKind::None) {
    error = info.problem.empty() ? dev->Describe() + " holds no FAT or NTFS volume" : info.problem;
  }
  return info;
}

}  // namespace zarnix::platform
