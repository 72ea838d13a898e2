// The window program's machine services over a machine folder: edition
// and memory from machine.ini, the program folder on C:, the screen-saver
// switch and restart requests kept in the machine's state folder. Nothing
// here reaches the host beyond the machine folder.
#pragma once

#include <functional>
#include <string>

#include "app/AppHost.h"
#include "platform/machine/Machine.h"

namespace zarnix::app {

class MachineAppHost : public AppHost {
 public:
  // requireSibling: the sibling executable must sit next to the program.
  MachineAppHost(const platform::Machine& machine, bool requireSibling);

  platform::OsVersion Edition() override { return machine_.Version(); }
  std::uint32_t MemoryMB() override { return machine_.MemoryMb(); }
  std::string WindowsDir() override { return "C:\\WINDOWS"; }
  std::string SystemDir() override;
  std::string ProgramDir() override { return std::string(platform::Machine::kProgramDir) + "\\"; }
  std::string LogFilePath() override;
  bool SiblingProgramPresent() override;
  std::string SiblingProgramPath() override;
  void RecordRestartRequest(char mode) override;
  bool ScreenSaverActive() override;
  void SetScreenSaverActive(bool active) override;
  std::vector<std::string> VisibleWindowTitles() override { return {}; }
  void LowerOwnPriority() override;
  bool RestoreStartups() override { return restoreStartups ? restoreStartups() : false; }

  // Set once the machine's registry and drives are open.
  std::function<bool()> restoreStartups;

 private:
  const platform::Machine& machine_;
  bool requireSibling_;
};

}  // namespace zarnix::app
