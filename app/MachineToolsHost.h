// The tools window's host in the window program: the machine's drives
// through the tools' machine adapter, and the analysis query over the
// engine's state as the last pass left it (NTFS records read through a
// volume opened read-only for the query).
#pragma once

#include <memory>

#include "app/EngineDriveEngine.h"
#include "platform/machine/DriveTable.h"
#include "tools/MachineToolDrives.h"
#include "tools/ToolsHost.h"

namespace zarnix {
}

namespace zarnix::app {

class MachineToolsHost final : public tools::ToolsHost {
 public:
  MachineToolsHost(const platform::Machine& machine, platform::DriveTable& table, platform::VolumeAccess& access,
                   platform::Registry* registry, EngineDriveEngine& engine, std::int64_t startTime);

  tools::ToolMachine& Machine() override { return drives_; }
  std::unique_ptr<tools::AnalysisQuery> Analysis(std::vector<tools::ListedFile> listed) override;
  std::unique_ptr<tools::checkdisk::CheckDiskHost> CheckDisk(char letter, std::string entryText,
                                                             std::function<void()> onCorrected) override;

 private:
  platform::DriveTable& table_;
  platform::VolumeAccess& access_;
  platform::Registry* registry_;
  EngineDriveEngine& engine_;
  tools::MachineToolDrives drives_;
};

}  // namespace zarnix::app
