#include "platform/ntctl/NtVolumeOpen.h"

#include <array>

#include "platform/ntctl/FatVolumeControl.h"
#include "platform/ntctl/NtfsVolumeControl.h"

namespace zarnix::platform::ntctl {

NtVolumeOpenResult OpenNtVolume(BlockDevice& device, bool writable) {
  NtVolumeOpenResult result;
  std::array<std::uint8_t, 512> boot{};
  if (device.SizeBytes() < boot.size() || device.ReadAt(0, boot) != 0) {
    result.Status = kErrIoDevice;
    result.Message = "The volume " + device.Describe() + " cannot be read.";
    return result;
  }
  // The OEM name at offset 3 identifies NTFS ("NTFS" and four blanks).
  if (std::string(reinterpret_cast<const char*>(boot.data() + 3), 8) == "NTFS    ") {
    result.Volume = NtfsVolumeControl::Mount(device, writable, result.Status, result.Message);
    return result;
  }
  result.Volume = FatVolumeControl::Mount(device, writable, result.Status, result.Message);
  return result;
}

}  // namespace zarnix::platform::ntctl
