// Drive types, numbered as GetDriveType numbers them. The drive table
// reports them and the system state keeps the current drive's.
#pragma once

#include <cstdint>

namespace zarnix::platform {

enum DriveTypeCode : std::int32_t {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,  // no such drive
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdRom = 5,
  kDriveRamDisk = 6,
};

}  // namespace zarnix::platform
