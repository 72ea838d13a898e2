// The Tools menu's "&X free space..." command of the main window
// (Zarn::EraseFreeSpace). The menu table shows the item when this is set.
#pragma once

namespace zarnix::app {

inline constexpr bool kEraseFreeSpaceAvailable = true;

}  // namespace zarnix::app
