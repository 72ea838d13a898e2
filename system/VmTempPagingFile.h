// The virtual memory setup's temporary paging file: when the old paging
// file is in the way of the reserved zone (or larger than the smallest one
// Windows runs with), "PAGEFILE.TMP" of the smallest size is built from the
// drive's highest free space above the zone, and a restart makes it the
// paging file while the old one goes.
#pragma once

#include "engine/EngineState.h"
#include "engine/VmStagePlan.h"
#include "platform/BlockDevice.h"
#include "platform/machine/Edition.h"

namespace zarnix::system {

inline constexpr const char* kTempPagingFileName = "PAGEFILE.TMP";

// Builds DriveRoot & "PAGEFILE.TMP" of plan.MinPagingMB whole megabytes in
// the free space at or above plan.ReservedZoneEnd, taken from the top of
// the drive down. True when it was placed whole; otherwise the file is
// deleted again and the error state says why (tag "MTS"). s carries the
// edition flags and the display; the drive's letter names DriveRoot.
bool MoveToTempSwap(platform::BlockDevice& device, char driveLetter, const engine::VmStagePlan& plan,
                    platform::Edition edition, engine::EngineState& s);

}  // namespace zarnix::system
