// What the menus ask of the machine: which files and profile folders
// exist, which host program stands in for a Windows program, and starting
// it. The window program hands in the machine's own (MachineMenuHost);
// tests hand in a fake that records what would have started.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace zarnix::app::menus {

class MenuMachine {
 public:
  virtual ~MenuMachine() = default;

  // A full Windows path ("C:\WINDOWS\ASD.EXE"); any case.
  virtual bool FileExists(const std::string& windowsPath) = 0;
  // A folder of the user's profile ("History", "Cache"), a full Windows
  // path; empty when the machine has none.
  virtual std::string ShellFolder(const std::string& name) = 0;
  // The shell's common program files folder; empty when unknown.
  virtual std::string CommonFilesFolder() = 0;
  // The user's temporary folder in long form, without a trailing backslash.
  virtual std::string TempFolder() = 0;

  // The host program the machine starts for a Windows program (its upper-
  // case file name, "EVENTVWR.EXE"); empty when the machine maps none.
  virtual std::string MappedProgram(const std::string& windowsName) = 0;
  // A Windows path on a drive that is a host folder, as the host names it;
  // nullopt for paths on volume drives or that do not exist.
  virtual std::optional<std::string> HostPathOf(const std::string& windowsPath) = 0;
  // Starts a host program from its argument vector, without waiting.
  virtual Result<void> StartProgram(const std::vector<std::string>& argv) = 0;
};

}  // namespace zarnix::app::menus
