#include "platform/ntctl/DriveTableNtVolumeOpener.h"

namespace zarnix::platform::ntctl {

NtVolumeOpenResult DriveTableNtVolumeOpener::OpenVolume(const std::string& driveName, bool writable) {
  if (driveName.empty()) return {kErrInvalidParameter, "No drive."};
  VolumeOpenOptions options;
  options.writable = writable;
  options.lock = true;
  auto device = drives_.OpenVolume(driveName[0], options);
  if (!device) return {kErrIoDevice, device.error().message};
  return OpenNtVolume(device.release_value(), writable);
}

}  // namespace zarnix::platform::ntctl
