// The label of an NTFS volume: the $VOLUME_NAME attribute of its $Volume
// file (MFT record 3), read straight from the volume with every offset
// checked, so the drive list needs no full NTFS mount.
#pragma once

#include <cstdint>
#include <string>

#include "platform/BlockDevice.h"
#include "platform/machine/VolumeProbe.h"

namespace zarnix::platform {

inline constexpr std::uint64_t kVolumeRecord = 3;

// "" when the volume has no label or the record cannot be read whole (a
// torn or damaged record is never guessed at). The label is UTF-8.
std::string ReadNtfsVolumeLabel(BlockDevice& volume, const BootSectorInfo& boot);

}  // namespace zarnix::platform
