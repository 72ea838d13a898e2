#include "platform/ntctl/DriveTableNtVolumeOpener.h"

namespace zarnix::platform::ntctl {

std::unique_ptr<NtVolumeControl> DriveTableNtVolumeOpener::OpenVolume(const std::string& driveName, bool writable,
                                                                      std::string& message) {
  if (driveName.empty()) {
    message = "No drive.";
    return nullptr;
  }
  VolumeOpenOptions options;
  options.writable = writable;
  options.lock = true;
  auto device = drives_.OpenVolume(driveName[0], options);
  if (!device) {
    message = device.error().message;
    return nullptr;
  }
  NtVolumeOpenResult r = OpenNtVolume(device.release_value(), writable);
  message = r.Message;
  return std::move(r.Volume);
}

}  // namespace zarnix::platform::ntctl
