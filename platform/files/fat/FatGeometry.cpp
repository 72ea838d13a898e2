#include "platform/files/fat/FatGeometry.h"

#include <vector>

namespace zarnix::platform::files::fat {
namespace boot = ondisk::fat::boot;

Result<FatGeometry> ReadFatGeometry(BlockDevice& device) {
  if (device.SizeBytes() < boot::kSize) return Error::Invalid("volume too small");
  std::vector<std::uint8_t> sector(boot::kSize);
  if (FileStatus st = device.ReadAt(0, sector)) return Error::WithCode(st, "boot sector unreadable");
  return ondisk::fat::ParseFatBootSector(sector, device.SizeBytes());
}

}  // namespace zarnix::platform::files::fat
