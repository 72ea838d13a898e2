// The start of the window program: its options, the machine, the services
// and the window, up to the event loop. `zarnix` runs it as it is; the
// developer program zarnix-scripted (tests/devprograms) adds its scripted
// runs and pictures through WindowRunExtras, which the installed program
// never fills.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MessageBoxService.h"

namespace zarnix {
struct Infra;
}
namespace zarnix::platform {
class Machine;
}

namespace zarnix::app {

class DriveEngine;
class MachineToolsHost;
class Zarn;
struct MachineVmSetup;

// What the command line asked of the window program.
struct WindowStart {
  std::optional<std::string> machineDir;
  // The Windows command line, word by word as given ("0", "-", "^1C",
  // "D:", "E:").
  std::vector<std::string> commandLine;

  // The words joined by blanks, as Windows hands the program its line.
  std::string CommandLineText() const;
};

// Sets up `app` as the window program: --help, --version, --machine DIR
// and the Windows command line as positional words, with the help page
// that explains them.
void DeclareWindowOptions(CLI::App& app, WindowStart& start);

// The parts of a running window that a developer program drives.
struct WindowRunParts {
  Zarn& window;
  Infra& infra;
  MachineToolsHost& toolsHost;
  MachineVmSetup& vmSetup;
};

// What a developer program changes about a run. The defaults are the
// installed program's.
struct WindowRunExtras {
  // A picture is taken and nobody is at the screen: without a display the
  // window goes off-screen, and message boxes get the answer that changes
  // nothing.
  bool picture = false;
  // Stands in for the person at the screen: answers every message box. The
  // window is then used as at the screen (the settings pages included),
  // off-screen when there is no display.
  std::unique_ptr<platform::MessageBoxService> answers;
  // Sample drives held in memory in place of the machine's drives: a new
  // machine gets no sample images, and the tools and restarts are off.
  DriveEngine* sampleDrives = nullptr;
  // Called once the window exists, before it loads (a restart stage runs
  // its pass inside the load), and once it has loaded.
  std::function<void(WindowRunParts&)> beforeLoad;
  std::function<void(WindowRunParts&)> afterLoad;
};

// Runs the window program until it ends; returns its exit status. argv0
// is the program's own path, the only argument the toolkit is given: the
// Windows command line is never read as toolkit options.
int RunWindowProgram(const char* argv0, const WindowStart& start, WindowRunExtras extras);

}  // namespace zarnix::app
