// The geometry of a FAT volume read from a block device.
#pragma once

#include <cstdint>
#include <string>

#include "platform/BlockDevice.h"
#include "platform/files/DriveFiles.h"
#include "platform/Result.h"
#include "platform/ondisk/FatBootSector.h"
#include "platform/ondisk/FatLayout.h"

namespace zarnix::platform::files::fat {

using ondisk::fat::FatGeometry;
using ondisk::fat::FatWidth;

// Reads the boot sector and checks it by the rules every FAT reader shares;
// EINVAL with a reason for anything that is not a FAT volume this code can
// work on safely, the device's own code when sector 0 cannot be read.
Result<FatGeometry> ReadFatGeometry(BlockDevice& device);

}  // namespace zarnix::platform::files::fat
