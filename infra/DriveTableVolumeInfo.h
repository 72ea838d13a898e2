// Drive identification over the machine's drive table (the window's
// drives are listed by app/MachineVolumes instead): the drive type of
// a letter and the file system and label read from the volume itself.
#pragma once

#include "infra/Drives.h"
#include "platform/machine/DriveTable.h"

namespace zarnix {

class DriveTableVolumeInfo final : public VolumeInfoService {
 public:
  // The table must outlive this service.
  explicit DriveTableVolumeInfo(platform::DriveTable& table) : table_(table) {}

  std::int32_t DriveType(const std::string& root) override;
  // Image and device drives only: a host-folder drive is file storage and
  // carries no volume the program could work.
  std::optional<VolumeInformation> VolumeInfo(const std::string& root) override;

 private:
  platform::DriveTable& table_;
};

}  // namespace zarnix
