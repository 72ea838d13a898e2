// Opening the volume behind an image or device drive as a BlockDevice:
// the whole file or device, or one partition of it found through its MBR,
// range-checked by FileBlockDevice.
//
// Ownership: a volume opened for writing holds an exclusive flock on the
// image (or device) file, so a second program that wants to write it gets
// a clear "in use" error instead of two movers rewriting one FAT. Readers
// that need a stable view hold a shared flock. Opens within one process
// share the lock (the program and its mover thread work one image
// together); the lock table lives in this object, so the program keeps one
// VolumeAccess for its lifetime.
//
// A virtual machine's disk (qcow2, VDI, VMDK, VHD, VHDX, told by content)
// is served through qemu-nbd (NbdBlockDevice); qemu's own lock then also
// refuses a disk that a running VM holds.
//
// Writing is refused for a block device that the host has mounted and for
// an image attached to a loop device or mounted directly (HostDeviceUse).
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/BlockDevice.h"
#include "platform/Result.h"
#include "platform/VmDiskFormat.h"
#include "platform/machine/DriveBacking.h"
#include "platform/machine/HostDeviceUse.h"
#include "platform/machine/PartitionTable.h"

namespace zarnix::platform {

struct VolumeOpenOptions {
  bool writable = false;
  // false: open without any lock (a quick look such as reading a label;
  // the view may change under the caller).
  bool lock = true;
};

class VolumeAccess {
 public:
  explicit VolumeAccess(HostDevicePaths hostPaths = {});
  ~VolumeAccess();
  VolumeAccess(const VolumeAccess&) = delete;
  VolumeAccess& operator=(const VolumeAccess&) = delete;

  // Fails (ENOENT, EBUSY, EROFS, EINVAL, ...) when the volume cannot be
  // opened as asked.
  Result<std::unique_ptr<BlockDevice>> Open(const DriveBacking& backing, VolumeOpenOptions options);

  // The partitions of the file or device behind a backing (ignores its
  // partition number); hasMbr false for an unpartitioned volume.
  Result<PartitionTable> ReadPartitions(const DriveBacking& backing);

  // "" when the host does not use the file or device; otherwise why it
  // must not be written.
  std::string HostUse(const DriveBacking& backing) const;

  struct HeldLock;

 private:
  Result<std::unique_ptr<BlockDevice>> OpenVmDisk(const DriveBacking& backing, VolumeOpenOptions options,
                                                  VmDiskFormat format);
  Result<std::shared_ptr<HeldLock>> AcquireLock(const std::string& path, bool exclusive);

  HostDevicePaths hostPaths_;
  std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<HeldLock>> locks_;
};

}  // namespace zarnix::platform
