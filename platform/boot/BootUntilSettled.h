// `zarnix-machine boot --run` on a machine whose programs restart it: a
// program started at start-up that asks for a restart (a stage of the
// virtual memory setup) ends that start-up; the machine is then started
// again, as the PC would come back up, until a start-up ends without a
// restart request. A shut-down request ends it too.
#pragma once

#include <iosfwd>

#include "platform/Registry.h"
#include "platform/boot/MachineBoot.h"

namespace zarnix::platform {

// More starts than any setup needs: a program that restarts the machine
// every time cannot keep the command going for ever.
inline constexpr int kMaxStartsInARow = 16;

// BootMachine, repeated while options.run and a restart was asked for.
// The last start-up's result; 1 when the limit was reached.
int BootUntilSettled(const Machine& machine, Registry& registry, const BootOptions& options,
                     const ProgramRunner& runner, std::ostream& out);

}  // namespace zarnix::platform
