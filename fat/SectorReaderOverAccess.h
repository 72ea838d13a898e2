// The FAT reader over the Windows 9x device client (SectorAccess): byte
// ranges become whole-sector reads, a range that does not start or end on
// a sector boundary is read through a covering buffer.
#pragma once

#include <cstdint>

#include "fat/SectorReader.h"
#include "fat/Vwin32Client.h"

namespace zarnix::fat {

class SectorReaderOverAccess final : public SectorReader {
 public:
  // volumeBytes: the volume's size as the drive table knows it.
  SectorReaderOverAccess(SectorAccess& access, std::uint64_t volumeBytes)
      : access_(access), volumeBytes_(volumeBytes) {}

  std::uint64_t SizeBytes() const override { return volumeBytes_; }

  platform::IoStatus ReadBytes(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  SectorAccess& access_;
  std::uint64_t volumeBytes_;
};

}  // namespace zarnix::fat
