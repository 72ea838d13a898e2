// The services the main window and its menu commands work with.
#pragma once

namespace zarnix {
struct Infra;
}
namespace zarnix::platform {
class Clock;
}
namespace zarnix::tools {
class ToolsHost;
}

namespace zarnix::app {

class AppHost;
class DriveEngine;
class PreferencesOpener;
namespace menus {
class MenuMachine;
}

// The window's services. Messages, settings, the log and the error state
// are the shared ones of infra; the window installs itself as their window
// hooks and drive-summary provider while it lives.
struct ZarnServices {
  DriveEngine& engine;
  AppHost& host;
  Infra& infra;
  platform::Clock& clock;
  PreferencesOpener& preferences;
  // False when nobody can answer the window (no display): unattended runs
  // then end with an exit code instead of waiting for a person.
  bool interactive = true;
  // The tools window's machine and analysis query; nullptr: the tools
  // window's entries stay hidden.
  tools::ToolsHost* tools = nullptr;
  // What the menus read off the machine and the Windows' tools it starts;
  // nullptr: no files or profile folders, and no tool is mapped.
  menus::MenuMachine* menuMachine = nullptr;
};

}  // namespace zarnix::app
