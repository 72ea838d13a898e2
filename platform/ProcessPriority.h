// The program's own scheduling priority on the host. A run the user asked
// to keep in the background (a low-priority scheduled run) gives way to
// other work; nothing here ever raises a priority or touches another
// process.
#pragma once

#include "platform/Result.h"

namespace zarnix::platform {

// Lowers this process to the niceness a below-normal Windows priority
// class stands for; a process already at or below it is left as it is.
Result<void> LowerOwnPriority();

}  // namespace zarnix::platform
