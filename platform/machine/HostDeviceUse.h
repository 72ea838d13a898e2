// Whether the host itself is using a block device or an image file, so
// that the machine never writes under a mounted file system: a block
// device that is mounted (or one of its partitions is, or it is held by
// device mapper or RAID), an image attached to a loop device, or an image
// mounted directly (a FUSE mount whose source is the file).
#pragma once

#include <filesystem>
#include <string>

namespace zarnix::platform {

// Where the host publishes its mounts and block devices. Tests point these
// at a fake tree.
struct HostDevicePaths {
  std::filesystem::path mountInfo = "/proc/self/mountinfo";
  std::filesystem::path sysBlock = "/sys/block";         // loop*/loop/backing_file
  std::filesystem::path sysDevBlock = "/sys/dev/block";  // MAJ:MIN -> device folder
  std::filesystem::path proc = "/proc";                  // <pid>/fd, <pid>/fdinfo, <pid>/comm
};

// "" when the block device MAJ:MIN may be written; otherwise the reason,
// such as "/dev/sdb1 is mounted on /media/usb".
std::string BlockDeviceInUse(unsigned major, unsigned minor, const std::string& deviceName,
                             const HostDevicePaths& paths);

// "" when the image file may be written; otherwise the reason, such as
// "disk.img is attached to loop device loop3".
std::string ImageFileInUse(const std::filesystem::path& image, const HostDevicePaths& paths);

// "" when no other host process has the file or device open for writing;
// otherwise who does, such as "disk.img is open for writing by process
// 4242 (qemu-system-x86)". This process's own descriptors, and those of
// the qemu-nbd servers it started for its own disks, do not count.
// Processes of other users whose descriptors cannot be read are not seen.
std::string OtherWriter(const std::filesystem::path& file, const HostDevicePaths& paths);

}  // namespace zarnix::platform
