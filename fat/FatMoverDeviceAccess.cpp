/*
 * Turns sector-numbered reads, writes and flushes into byte-offset calls on the block device,
 * scaling by the sector size fixed at construction. Each call returns true on a zero status;
 * otherwise the status is recorded in the shared error state, as a read fault or a write fault,
 * and false is returned.
 */
#include "fat/FatMoverDeviceAccess.h"

#include <cerrno>

#include <array>

#include "platform/ondisk/FatLayout.h"

namespace zarnix::fat {

DeviceSectorAccess::DeviceSectorAccess(platform::BlockDevice& device, ErrorState& errors, std::uint32_t bytesPerSector)
    : device_(device), errors_(errors), bytesPerSector_(bytesPerSector) {
  if (bytesPerSector_ == 0) {
    std::array<std::uint8_t, ondisk::fat::boot::kSize> boot{};
    const std::uint32_t named =
        device_.ReadAt(0, boot) == 0 ? ondisk::fat::boot::BytesPerSector::Get(boot) : 0u;
    // A failed boot-sector read yields 0, which this check turns into 512 like any size other than
    // 512, 1024, 2048 and 4096.
    bytesPerSector_ = (named == 512 || named == 1024 || named == 2048 || named == 4096) ? named : 512;
  }
}

bool DeviceSectorAccess::ReadSectors(std::uint32_t first, std::span<std::uint8_t> buffer, std::uint32_t count) {
  // Widened before multiplying so the product cannot wrap; e.g. 8 sectors of 512 bytes need a
  // 4096-byte buffer, and a shorter one gets EINVAL without a device call.
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * bytesPerSector_;
  const platform::IoStatus st = buffer.size() < bytes
                                    ? EINVAL
                                    : device_.ReadAt(static_cast<std::uint64_t>(first) * bytesPerSector_,
                                                     buffer.first(static_cast<std::size_t>(bytes)));
  if (st == 0) return true;
  SetReadFault(errors_, st);
  return false;
}

bool DeviceSectorAccess::WriteSectors(std::uint32_t first, std::span<const std::uint8_t> buffer,
                                      std::uint32_t count, std::uint32_t /*kind*/) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * bytesPerSector_;
  const platform::IoStatus st = buffer.size() < bytes
                                    ? EINVAL
                                    : device_.WriteAt(static_cast<std::uint64_t>(first) * bytesPerSector_,
                                                      buffer.first(static_cast<std::size_t>(bytes)));
  if (st == 0) return true;
  SetWriteFault(errors_, st, false);
  return false;
}

bool DeviceSectorAccess::Flush() {
  const platform::IoStatus st = device_.Sync();
  if (st == 0) return true;
  SetWriteFault(errors_, st, false);
  return false;
}

}  // namespace zarnix::fat
