// How `zarnix-machine boot --run` starts the project's programs: each one
// it starts becomes one of the machine's own programs, recorded with its
// id, start time and executable while it runs, so that closing programs
// and a restart of the machine may later ask it, and only it, to close.
#pragma once

#include "platform/boot/HostProgram.h"
#include "platform/machine/Machine.h"

namespace zarnix::platform {

ProgramRunner RecordingProgramRunner(const Machine& machine);

}  // namespace zarnix::platform
