// Opens the NT control operations for a drive letter of the machine: the
// drive table finds the image (or partition) and locks it, then the NTFS or
// FAT backend serves it.
#pragma once

#include "platform/machine/DriveTable.h"
#include "platform/ntctl/NtVolumeOpen.h"

namespace zarnix::platform::ntctl {

class DriveTableNtVolumeOpener final : public NtVolumeOpener {
 public:
  explicit DriveTableNtVolumeOpener(DriveTable& drives) : drives_(drives) {}
  NtVolumeOpenResult OpenVolume(const std::string& driveName, bool writable) override;

 private:
  DriveTable& drives_;
};

}  // namespace zarnix::platform::ntctl
