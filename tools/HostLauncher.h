// Starting host programs on a file of one of the machine's host-folder
// drives (File › Open and Open With...): always from an argument vector,
// never through a shell, so no file name is ever read as a command. The
// window hands the launcher the vector; tests hand in a recorder so that
// no program starts.
#pragma once

#include <string>
#include <vector>

#include "platform/Result.h"

class QWidget;

namespace zarnix::tools {

class HostLauncher {
 public:
  virtual ~HostLauncher() = default;
  // argv[0]: an absolute path or a name looked up on $PATH.
  virtual Result<void> Start(const std::vector<std::string>& argv) = 0;
  // The host program the user picks to open hostFile with; empty when the
  // user cancels.
  virtual std::string ChooseProgram(QWidget* owner, const std::string& hostFile) = 0;
};

// The argument vector that opens hostFile in the desktop's default program
// for its kind.
std::vector<std::string> DefaultProgramArgv(const std::string& hostFile);

// The desktop's: xdg-open for the default program, Qt's file dialog for
// picking another, programs started detached (they outlive the window).
class DesktopLauncher final : public HostLauncher {
 public:
  Result<void> Start(const std::vector<std::string>& argv) override;
  std::string ChooseProgram(QWidget* owner, const std::string& hostFile) override;
};

}  // namespace zarnix::tools
