// The file service of an NTFS volume, through libntfs-3g mounted over a
// BlockDevice (so a partition inside a disk image works as well as a whole
// image). A volume that is hibernated or was not cleanly unmounted is
// refused for writing. Names are matched without regard to case by this
// code (the library's own lookup is case-sensitive for POSIX-namespace
// names). Short names are not stored; FileInfo::shortName is made up per
// folder the way the FAT service would make it.
#pragma once

#include <memory>
#include <string>

#include "platform/Result.h"
#include "platform/BlockDevice.h"
#include "platform/files/DriveFiles.h"

namespace zarnix::platform::files {

struct NtfsDriveOptions {
  WriteGate* gate = nullptr;  // nullptr = AllowAllWrites()
  bool readOnly = false;      // also implied by a read-only device
  // Sync the device after every change (off only while building a new image).
  bool syncEachChange = true;
};

// device must outlive the result. Fails (code a FileStatus, message the
// reason) when the volume cannot be mounted.
Result<std::unique_ptr<DriveFiles>> OpenNtfsDrive(BlockDevice& device, const NtfsDriveOptions& options);
Result<std::unique_ptr<DriveFiles>> OpenNtfsDrive(std::unique_ptr<BlockDevice> device, const NtfsDriveOptions& options);

}  // namespace zarnix::platform::files
