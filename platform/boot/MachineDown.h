// The machine going down for a restart or a shut-down: the request is
// recorded for the next start, and every program of the machine that still
// runs is ended, as Windows ends every program before it restarts. The
// calling process and its ancestors are spared: they are what asked for
// the restart (the program, and what started it) and end by themselves.
// Only processes recorded as the machine's own, with their identity checked
// again, are ever signalled; nothing else on the host is touched.
#pragma once

#include "platform/Result.h"
#include "platform/boot/RestartRequest.h"
#include "platform/host/HostProcesses.h"
#include "platform/machine/Machine.h"

namespace zarnix::platform {

// How many of the machine's programs were asked to end; an error only when
// the request could not be recorded (then nothing is ended).
Result<int> TakeMachineDown(const Machine& machine, RestartKind kind, host::ProcessTable& processes);

}  // namespace zarnix::platform
