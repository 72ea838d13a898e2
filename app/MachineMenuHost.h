// The menus' machine in the window program: files through the drives'
// file services, profile folders from the machine's registry, the tool
// table of machine.ini, and host programs started detached.
#pragma once

#include "app/menus/MenuMachine.h"
#include "platform/machine/DriveTable.h"
#include "platform/machine/Machine.h"
#include "platform/machine/MachinePrograms.h"
#include "platform/machine/VolumeAccess.h"

namespace zarnix::platform {
class Registry;
}

namespace zarnix::app {

class MachineMenuHost final : public menus::MenuMachine {
 public:
  MachineMenuHost(const platform::Machine& machine, platform::DriveTable& table, platform::VolumeAccess& access,
                  platform::Registry* registry)
      : machine_(machine), table_(table), access_(access), registry_(registry) {}

  bool FileExists(const std::string& windowsPath) override;
  std::string ShellFolder(const std::string& name) override;
  std::string CommonFilesFolder() override;
  std::string TempFolder() override;
  std::string MappedProgram(const std::string& windowsName) override;
  std::optional<std::string> HostPathOf(const std::string& windowsPath) override;
  Result<void> StartProgram(const std::vector<std::string>& argv) override;
  // Programs started from the menus are then the machine's own, which
  // Close Apps and a restart may close.
  void RecordProgramsIn(platform::MachinePrograms* programs) { programs_ = programs; }

 private:
  const platform::Machine& machine_;
  platform::DriveTable& table_;
  platform::VolumeAccess& access_;
  platform::Registry* registry_;
  platform::MachinePrograms* programs_ = nullptr;
};

}  // namespace zarnix::app
