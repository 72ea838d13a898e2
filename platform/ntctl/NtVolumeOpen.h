// Opens a volume image for the NT control operations: NTFS images through
// libntfs-3g, FAT images through our own FAT code. An NTFS volume that is
// hibernated or was not cleanly unmounted is refused for writing with a
// message that says why.
#pragma once

#include <memory>
#include <string>

#include "platform/BlockDevice.h"
#include "platform/ntctl/NtVolumeControl.h"

namespace zarnix::platform::ntctl {

using NtVolumeOpenResult = MountResult<NtVolumeControl>;

// The device must outlive the returned volume.
NtVolumeOpenResult OpenNtVolume(BlockDevice& device, bool writable);
// The returned volume owns the device.
NtVolumeOpenResult OpenNtVolume(std::unique_ptr<BlockDevice> device, bool writable);

// Opens the volume behind a drive ("E:"), as the machine's drive table
// knows it; a refusal carries the text that says why.
class NtVolumeOpener {
 public:
  virtual ~NtVolumeOpener() = default;
  virtual NtVolumeOpenResult OpenVolume(const std::string& driveName, bool writable) = 0;
};

}  // namespace zarnix::platform::ntctl
