// The machine's power manager at start-up: a hibernation file that is
// reserved but was left empty is given its room again, as Windows does when
// it starts with hibernation switched on.
//
// The power manager keeps its state in HKLM kPowerKey: "HibernateEnabled"
// (hibernation supported), "HiberFileReserved" (the file is wanted),
// "HiberFileBytes" (its size when it was last given up) and
// "HiberFileDrive" (the drive it lives on). Normally the file is rebuilt at
// once by the pass that asks for it, on that pass's own open volume
// (ntfs/Hibernation.h); this start-up step covers a reservation made while
// no pass had the drive open.
#pragma once

#include <iosfwd>

#include "platform/Registry.h"
#include "platform/machine/HostDeviceUse.h"
#include "platform/machine/Machine.h"

namespace zarnix::platform {

inline constexpr const char* kPowerKey = "System\\CurrentControlSet\\Control\\Power";

// Rebuilds the reserved, empty hibernation file (zero-filled, so the volume
// does not look hibernated). Writes one line when it acts or fails; false
// when the file could not be rebuilt. The machine's drives must be closed.
bool RebuildReservedHiberfile(const Machine& machine, Registry& registry, const HostDevicePaths& hostPaths,
                              std::ostream& out);

}  // namespace zarnix::platform
