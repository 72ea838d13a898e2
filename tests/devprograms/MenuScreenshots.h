// Pictures of the main window with each of its menus open, for the
// screenshot script: menus are windows of their own, so the picture is
// taken from the screen, over the main window and the open menu.
#pragma once

#include <string>
#include <vector>

namespace zarnix::app {

class Zarn;

// Saves folder/menu-<name>.png for every shown top-level menu, and one
// with the Tools menu's Windows' tools open. Returns the files saved;
// empty when none could be.
std::vector<std::string> SaveMenuScreenshots(Zarn& window, const std::string& folder);

}  // namespace zarnix::app
