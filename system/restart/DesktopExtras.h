// The desktop extras a clean restart switches off: wallpaper, pattern,
// Active Desktop components, the start-up sound and, on Windows 9x, the
// network driver list. Their values are kept in the program's settings
// while off; the setting "Restore" says they are.
#pragma once

#include "platform/Registry.h"

namespace zarnix::system::restart {

// Suspends (restore false) or restores them. A suspend while "Restore" is
// already set does nothing: the values parked first are the user's. False
// when a value could not be written.
bool SuspendDesktop(platform::Registry& registry, bool restore);

}  // namespace zarnix::system::restart
