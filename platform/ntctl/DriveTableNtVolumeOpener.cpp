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
  std::string error;
  std::unique_ptr<BlockDevice> device = drives_.OpenVolume(driveName[0], options, error);
  if (device == nullptr) {
    message = error;
    return nullptr;
  }
  NtVolumeOpenResult r = OpenNtVolume(std::move(device), writable);
  message = r.Message;
  return std::move(r.Volume);
}

}  // namespace zarnix::platform::ntctl
