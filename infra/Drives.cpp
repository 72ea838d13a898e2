#include "infra/Drives.h"

#include <cctype>

namespace zarnix {
namespace {

bool ValidIndex(int index) { return index >= 0 && index < kDriveIndexCount; }

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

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
