// Opens the file service of a drive from what backs it: a host folder, or a
// volume (image file, partition range inside a disk image, block device)
// whose file system is found from its boot sector.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/Result.h"
#include "platform/BlockDevice.h"
#include "platform/Clock.h"
#include "platform/FileBlockDevice.h"
#include "platform/files/DriveFiles.h"
#include "platform/machine/DriveBacking.h"
#include "platform/machine/VolumeAccess.h"

namespace zarnix::platform::files {

struct DriveOpenOptions {
  bool writable = true;
  WriteGate* gate = nullptr;  // nullptr = AllowAllWrites()
  Clock* clock = nullptr;     // FAT entry times; nullptr = SystemClock()
};

// The result of opening a drive's files: the service, or the FileStatus
// (an errno value) as the code and the reason as the message.
using OpenedDriveFiles = Result<std::unique_ptr<DriveFiles>>;

// NTFS when the boot sector says so, otherwise FAT; EINVAL with a reason
// for anything else.
OpenedDriveFiles OpenVolumeFiles(std::unique_ptr<BlockDevice> device, const DriveOpenOptions& options);
// The files of a machine's drive: a host folder directly; an image or
// device through VolumeAccess, which finds the partition, holds the lock and
// refuses writing to what the host has mounted or attached to a loop device.
OpenedDriveFiles OpenDriveFiles(VolumeAccess& volumes, const DriveBacking& backing, const DriveOpenOptions& options);

// The volume in range of the file at path (a whole image: the default
// range), with none of those checks: for images this program has just made
// and for tests. Everything else goes through OpenDriveFiles.
OpenedDriveFiles OpenImageFiles(const std::filesystem::path& path, FileRange range, const DriveOpenOptions& options);

}  // namespace zarnix::platform::files
