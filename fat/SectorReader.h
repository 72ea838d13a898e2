// The one operation the FAT reader needs from below: read whole sectors of
// the volume. Over a volume image or device it is a BlockDevice; the
// Windows 9x device emulation supplies its own implementation.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/EngineState.h"
#include "platform/BlockDevice.h"

namespace zarnix::fat {

class SectorReader {
 public:
  virtual ~SectorReader() = default;
  virtual std::uint64_t SizeBytes() const = 0;
  // Reads out.size() bytes at a byte offset of the volume; 0 or an errno value.
  virtual platform::IoStatus ReadBytes(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// ReadBytes status of a read that failed in a layer below the reader which
// has already recorded the fault with the device's own error code (the
// Windows 9x device session): the reader's callers keep that code.
inline constexpr platform::IoStatus kFaultRecordedBelow = -1;

// Records a failed ReadBytes as a read fault ("Error reading drive -> "
// and the code), unless the layer below recorded it already.
void RecordReadFailure(ErrorState& errors, platform::IoStatus status);

class DeviceSectorReader final : public SectorReader {
 public:
  explicit DeviceSectorReader(platform::BlockDevice& device) : device_(device) {}
  std::uint64_t SizeBytes() const override { return device_.SizeBytes(); }
  platform::IoStatus ReadBytes(std::uint64_t offset, std::span<std::uint8_t> out) override {
    return device_.ReadAt(offset, out);
  }

 private:
  platform::BlockDevice& device_;
};

// Reads count sectors of BytesPerSector bytes from first into out (which
// must hold them). A failure sets the read fault ("Error reading drive -> code").
bool ReadSectors(engine::EngineState& s, SectorReader& reader, std::int64_t first, std::int64_t count,
                 std::span<std::uint8_t> out);

}  // namespace zarnix::fat
