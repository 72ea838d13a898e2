// Which drives the program can work and what file system they carry: the
// drive indexes of the Drive menu, identification of a drive from its own
// volume, and selecting the current drive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "infra/Infra.h"

namespace zarnix {

// What the volume itself says about its label and file system.
struct VolumeInformation {
  std::string Label;           // the volume label, as stored
  std::string FileSystemName;  // "FAT12", "FAT16", "FAT", "FAT32", "NTFS", ...
};

// The machine's drive table, asked by root ("C:\").
class VolumeInfoService {
 public:
  virtual ~VolumeInfoService() = default;
  // One of DriveTypeCode (GetDriveType numbering).
  virtual std::int32_t DriveType(const std::string& root) = 0;
  // Reads label and file-system name from the volume; nullopt when the
  // drive has no readable volume.
  virtual std::optional<VolumeInformation> VolumeInfo(const std::string& root) = 0;
};

// The file-system name of the drive ("FAT...", or "NTFS" on the NT family),
// or empty when the program cannot work it. Only fixed drives, and
// removable ones when asked. An accepted drive's menu item gets the caption
// "&C: Label" and becomes visible.
std::string IdentifyDrive(Infra& infra, int driveIndex, bool includeRemovable);
// Identifies C: .. Z: and fills the main window's drive list.
void ListDrives(Infra& infra);
// Drive indexes, the one mapping between letters and the Drive menu's
// places: 0 = A:, 1 = C:, 2 = D: ... 24 = Z:; B: has none (-1), nor has
// anything that is no letter. Letters are taken in either case.
int DriveIndexOf(char letter);
// The letter of a drive index; '\0' outside 0 .. 24.
char DriveLetterOf(int driveIndex);
// The drive index of the text's first letter where only a drive to work
// counts: "A", "B" and anything that is no drive letter give 0, "C" gives
// 1, "Z" 24.
int DriveIndexOf(const std::string& text);
// The drive's menu caption without its leading "&" ("C: Data"); empty for
// an index outside 0 .. 24.
std::string DriveCaptionOf(const SystemState& system, int driveIndex);
// Makes the drive current: CurrentDrive, DriveTitle, DriveName ("C:") and
// DriveRoot ("C:\"). An index outside 0 .. 24 changes nothing.
void SelectDrive(SystemState& system, int driveIndex);

}  // namespace zarnix
