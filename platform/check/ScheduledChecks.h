// The start-up half of a scheduled disk check: `zarnix-machine boot`
// checks and corrects every drive BootExecute asks for, before anything
// else of the machine touches its drives, as Windows' autochk does; it
// prints the checker's output and drops each entry whose check ran.
#pragma once

#include <iosfwd>

#include "platform/Registry.h"
#include "platform/check/VolumeChecker.h"
#include "platform/machine/HostDeviceUse.h"
#include "platform/machine/Machine.h"

namespace zarnix::platform::check {

// true when every scheduled check ran; false when one was kept for the
// next start (the drive still in use, the check impossible) or the list
// could not be written.
bool RunScheduledChecks(const Machine& machine, Registry& registry, const HostDevicePaths& hostPaths,
                        std::ostream& out, const CheckerRunner& run = RunChecker);

}  // namespace zarnix::platform::check
