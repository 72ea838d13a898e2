// The drives of the Drive menu: the mapping between drive letters and menu
// places, a drive's caption, and selecting the current drive.
#pragma once

#include <string>

#include "infra/Infra.h"

namespace zarnix {

// Drive indexes, the one mapping between letters and the Drive menu's
// places: 0 = A:, 1 = C:, 2 = D: ... 24 = Z:; B: has none (-1), nor has
// anything that is no letter. Letters are taken in either case.
int DriveIndexOf(char letter);
// The letter of a drive index; '\0' outside 0 .. 24.
char DriveLetterOf(int driveIndex);
// The drive's menu caption without its leading "&" ("C: Data"); empty for
// an index outside 0 .. 24.
std::string DriveCaptionOf(const SystemState& system, int driveIndex);
// Makes the drive current: CurrentDrive, DriveTitle, DriveName ("C:") and
// DriveRoot ("C:\"). An index outside 0 .. 24 changes nothing.
void SelectDrive(SystemState& system, int driveIndex);

}  // namespace zarnix
