#include "infra/Drives.h"

#include <algorithm>
#include <cctype>

#include "infra/TextRoutines.h"

namespace zarnix {
namespace {

constexpr std::size_t kLabelBuffer = 32;
constexpr std::size_t kFileSystemBuffer = 16;

bool ValidIndex(int index) { return index >= 0 && index < kDriveIndexCount; }

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Fits a text into an API buffer of the given size (one byte for the NUL).
std::string InBuffer(const std::string& text, std::size_t buffer) {
  return text.size() < buffer ? text : text.substr(0, buffer - 1);
}

std::string MenuLabel(const std::string& stored) {
  const std::string label = TrimAtNul(InBuffer(stored, kLabelBuffer));
  if (label.empty()) return std::string(11, ' ');
  return label.substr(0, 1) + LowerAscii(label.substr(1));
}

}  // namespace

std::string IdentifyDrive(Infra& infra, int driveIndex, bool includeRemovable) {
  SystemState& s = infra.System;
  VolumeInfoService* volumes = infra.services.volumes;
  if (!ValidIndex(driveIndex) || volumes == nullptr) return {};
  const std::string letterText = DriveCaptionOf(s, driveIndex);
  if (letterText.empty()) return {};
  const std::string letter = UpperAscii(letterText.substr(0, 1));
  const std::string root = letter + ":\\";
  s.DriveType = volumes->DriveType(root);
  if (s.DriveType != kDriveFixed && !(includeRemovable && s.DriveType == kDriveRemovable)) {
    return {};
  }
  const std::optional<VolumeInformation> info = volumes->VolumeInfo(root);
  if (!info) return {};
  const std::string fileSystem = TrimAtNul(InBuffer(info->FileSystemName, kFileSystemBuffer));
  if (StartsWith(fileSystem, "FAT")) {
    // FAT12, FAT16 and FAT32 all report names beginning so.
  } else if (s.IsWinNT && StartsWith(fileSystem, "NTFS")) {
    s.HasNtfsDrive = true;
  } else {
    return {};
  }
  const auto i = static_cast<std::size_t>(driveIndex);
  s.DriveCaptions[i] = "&" + letter + ": " + MenuLabel(info->Label);
  s.DriveVisible[i] = true;
  return fileSystem;
}

void ListDrives(Infra& infra) {
  SystemState& s = infra.System;
  s.DriveList.clear();
  for (int index = 1; index < kDriveIndexCount; ++index) {
    const auto i = static_cast<std::size_t>(index);
    s.DriveListPosition[i] = -1;
    IdentifyDrive(infra, index, false);
    if (!s.DriveVisible[i]) continue;
    s.DriveListPosition[i] = static_cast<int>(s.DriveList.size());
    s.DriveList.push_back(DriveCaptionOf(s, index));
  }
}

int DriveIndexOf(char letter) {
  const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (up == 'A') return 0;
  if (up >= 'C' && up <= 'Z') return up - 'B';
  return -1;
}

char DriveLetterOf(int driveIndex) {
  if (driveIndex == 0) return 'A';
  if (driveIndex >= 1 && driveIndex <= 24) return static_cast<char>('B' + driveIndex);
  return '\0';
}

int DriveIndexOf(const std::string& text) {
  if (text.empty()) return 0;
  return std::max(DriveIndexOf(text[0]), 0);
}

std::string DriveCaptionOf(const SystemState& system, int driveIndex) {
  if (!ValidIndex(driveIndex)) return {};
  const std::string& caption = system.DriveCaptions[static_cast<std::size_t>(driveIndex)];
  return StartsWith(caption, "&") ? caption.substr(1) : caption;
}

void SelectDrive(SystemState& system, int driveIndex) {
  if (!ValidIndex(driveIndex)) return;
  system.CurrentDrive = driveIndex;
  system.DriveTitle = DriveCaptionOf(system, driveIndex);
  system.DriveName = system.DriveTitle.substr(0, 2);
  system.DriveRoot = system.DriveName + "\\";
}

}  // namespace zarnix
