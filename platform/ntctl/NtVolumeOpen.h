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

struct NtVolumeOpenResult {
  std::unique_ptr<NtVolumeControl> Volume;
  NtStatus Status = kOk;
  std::string Message;  // why the volume was refused, for the user
};

// The device must outlive the returned volume.
NtVolumeOpenResult OpenNtVolume(BlockDevice& device, bool writable);

}  // namespace zarnix::platform::ntctl
