#include "infra/DriveTableVolumeInfo.h"

#include "infra/SystemState.h"

namespace zarnix {

std::int32_t DriveTableVolumeInfo::DriveType(const std::string& root) {
  const char letter = platform::ParseDriveLetter(root);
  if (letter == 0 || table_.Backing(letter) == nullptr) return kDriveNoRootDir;
  return table_.DriveType(letter);
}

std::optional<VolumeInformation> DriveTableVolumeInfo::VolumeInfo(const std::string& root) {
  const char letter = platform::ParseDriveLetter(root);
  if (letter == 0) return std::nullopt;
  const platform::DriveBacking* backing = table_.Backing(letter);
  if (backing == nullptr || !backing->IsVolume()) return std::nullopt;
  const auto info = table_.Probe(letter);
  if (!info) return std::nullopt;
  return VolumeInformation{info->label, platform::Win32FileSystemName(info->kind)};
}

}  // namespace zarnix
