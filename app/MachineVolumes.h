// The machine's drives for the engine: the drive list with each volume's
// file system and label, and for each pass the volume opened through the
// machine's drive table (read-only for a map or an analysis, for writing
// when defragmenting), handed to the drive session that picks the engine
// path for the edition. Folder drives are files only and never reach the
// engine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/EngineDriveEngine.h"
#include "app/UnopenedDriveBackend.h"
#include "platform/machine/DriveTable.h"
#include "system/DriveSession.h"

namespace zarnix::platform {
class Registry;
}

namespace zarnix::app {

class MachineVolumes : public PassServicesSource {
 public:
  MachineVolumes(platform::DriveTable& table, platform::Registry* registry);
  ~MachineVolumes() override;

  std::vector<DriveEntry> Drives();
  engine::PassServices Begin(int driveIndex, const PassRequest& request, engine::EngineState& s,
                             std::string& unavailable) override;
  void End() override;

 private:
  platform::DriveTable& table_;
  platform::Registry* registry_;
  // The paging file Windows keeps on the drive ("" when none).
  std::string PagingFileOf(char letter);
  // A small file of the machine by its Windows path; "" when it cannot be read.
  std::string ReadMachineFile(const std::string& path);
  engine::PassServices FailedOpen(const Error& error, const platform::DriveBacking& backing);

  std::unique_ptr<system::DriveSession> session_;
  std::unique_ptr<UnopenedDriveBackend> unopened_;
};

}  // namespace zarnix::app
