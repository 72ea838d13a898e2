// The file service of a FAT12/16/32 volume image, written against a
// BlockDevice. Every change reaches the volume in an order that a crash can
// at worst leave lost clusters behind: new clusters are claimed, filled and
// synced before a FAT link or folder entry points at them, and clusters are
// freed only after nothing points at them any more.
#pragma once

#include <memory>
#include <string>

#include "platform/Result.h"
#include "platform/BlockDevice.h"
#include "platform/Clock.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/fat/FatTable.h"

namespace zarnix::platform::files {

struct FatDriveOptions {
  WriteGate* gate = nullptr;  // nullptr = AllowAllWrites()
  Clock* clock = nullptr;     // nullptr = SystemClock(); times of new and changed entries
  // Keep the FAT in memory between operations. Only safe while nothing else
  // writes the volume (building a new image); otherwise it is read afresh
  // before every change.
  bool cacheFat = false;
  // The caller's copy of the table, already loaded from this volume, used
  // in place of one of the service's own and kept current by its changes
  // (on a failed change it is read again). The caller answers for it being
  // current when an operation begins; the service then does not read it.
  fat::FatTable* table = nullptr;
  // Where a file's growth is looked for: from the cluster after the file's
  // last one (the NT family's file system extends a file where it ends,
  // so a file written in pieces stays whole where it can), or, when false,
  // where the volume's last allocation left off (the 9x family's next-free
  // hint). An empty file starts at the next-free hint either way.
  bool growAfterFileEnd = false;
};

// Opens the FAT volume on device (which must outlive the result). Fails
// (code a FileStatus, message the reason) when it is not a usable FAT volume.
Result<std::unique_ptr<DriveFiles>> OpenFatDrive(BlockDevice& device, const FatDriveOptions& options);
// The same, owning its device.
Result<std::unique_ptr<DriveFiles>> OpenFatDrive(std::unique_ptr<BlockDevice> device, const FatDriveOptions& options);

}  // namespace zarnix::platform::files
