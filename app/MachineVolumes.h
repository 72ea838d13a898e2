// The machine's drives for the engine: the drive list with each volume's
// file system and label, and for each pass the volume opened through the
// machine's drive table (read-only for a map or an analysis, for writing
// when defragmenting) with the FAT reader and mover, or the NTFS analysis,
// over it. Folder drives are files only and never reach the engine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/EngineDriveEngine.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/NtfsState.h"
#include "platform/machine/DriveTable.h"

namespace zarnix::fat {
class DeviceSectorAccess;
class DeviceSectorReader;
class FatMovePhases;
class FatReaderBackend;
}  // namespace zarnix::fat

namespace zarnix::ntfs {
class NtfsVolumeBackend;
}

namespace zarnix::platform {
class Registry;
}

namespace zarnix::app {

class MachineVolumes : public PassServicesSource, private ntfs::NtVolumeOpener {
 public:
  MachineVolumes(platform::DriveTable& table, platform::Registry* registry);
  ~MachineVolumes() override;

  std::vector<DriveEntry> Drives();
  engine::PassServices Begin(int driveIndex, const PassRequest& request, engine::EngineState& s,
                             std::string& unavailable) override;
  void End() override;

 private:
  // The NTFS side opens its volume control over the device this pass holds.
  std::unique_ptr<platform::ntctl::NtVolumeControl> OpenVolume(const std::string& driveName, bool writable,
                                                               std::string& message) override;

  platform::DriveTable& table_;
  platform::Registry* registry_;
  std::unique_ptr<platform::BlockDevice> device_;
  std::unique_ptr<fat::DeviceSectorReader> reader_;
  std::unique_ptr<fat::FatReaderBackend> backend_;
  std::unique_ptr<fat::DeviceSectorAccess> access_;
  std::unique_ptr<fat::FatMovePhases> moves_;
  ntfs::NtfsState ntfsState_;
  std::unique_ptr<ntfs::NtfsVolumeBackend> ntfsBackend_;
};

}  // namespace zarnix::app
