#include "fat/SectorReaderOverAccess.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace zarnix::fat {

platform::IoStatus SectorReaderOverAccess::ReadBytes(std::uint64_t offset, std::span<std::uint8_t> out) {
  const std::uint64_t ss = access_.SectorBytes() ? access_.SectorBytes() : 512;
  if (offset > volumeBytes_ || out.size() > volumeBytes_ - offset) return EINVAL;
  if (out.empty()) return 0;
  const std::uint64_t first = offset / ss;
  const std::uint64_t last = (offset + out.size() - 1) / ss;
  const std::uint64_t count = last - first + 1;
  if (first > UINT32_MAX || count > UINT32_MAX) return EINVAL;
  if (offset % ss == 0 && out.size() % ss == 0) {
    const bool read = access_.ReadSectors(static_cast<std::uint32_t>(first), out, static_cast<std::uint32_t>(count));
    return read ? 0 : kFaultRecordedBelow;
  }
  std::vector<std::uint8_t> covering(static_cast<std::size_t>(count * ss));
  if (!access_.ReadSectors(static_cast<std::uint32_t>(first), covering, static_cast<std::uint32_t>(count))) {
    return kFaultRecordedBelow;
  }
  std::copy_n(covering.begin() + static_cast<std::ptrdiff_t>(offset - first * ss), out.size(), out.begin());
  return 0;
}

}  // namespace zarnix::fat
