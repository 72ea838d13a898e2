#include "fat/FatMoverDeviceAccess.h"

#include <cerrno>

namespace zarnix::fat {

bool DeviceSectorAccess::ReadSectors(std::uint32_t first, std::span<std::uint8_t> buffer, std::uint32_t count) {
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
