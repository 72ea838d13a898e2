// Sector access straight over a volume's block device, for passes that do
// not go through the Windows 9x device (an image worked as the NT family
// would, tests). Failures record the same texts as the device session.
#pragma once

#include "fat/Vwin32Client.h"
#include "platform/BlockDevice.h"

namespace zarnix::fat {

class DeviceSectorAccess final : public SectorAccess {
 public:
  // bytesPerSector 0: taken from the volume's boot sector (512 when it
  // names no valid size).
  DeviceSectorAccess(platform::BlockDevice& device, ErrorState& errors, std::uint32_t bytesPerSector = 0);
  std::uint32_t SectorBytes() const override { return bytesPerSector_; }
  bool ReadSectors(std::uint32_t first, std::span<std::uint8_t> buffer, std::uint32_t count) override;
  bool WriteSectors(std::uint32_t first, std::span<const std::uint8_t> buffer, std::uint32_t count,
                    std::uint32_t kind) override;
  bool Flush() override;

 private:
  platform::BlockDevice& device_;
  ErrorState& errors_;
  std::uint32_t bytesPerSector_;
};

}  // namespace zarnix::fat
