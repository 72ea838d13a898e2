// Defragmenting a FAT volume through the Windows 9x device: the move phases
// the volume pass runs once the drive is analysed. The pass's FAT backend
// (reader) supplies the analysis; these phases take the write lock, move
// files with the FAT mover and leave the FAT32 free count right.
#pragma once

#include <memory>
#include <vector>

#include "engine/VolumePass.h"
#include "fat/Vwin32Client.h"
#include "fat/Vwin32ClientBackend.h"
#include "platform/BlockDevice.h"
#include "platform/machine/Edition.h"
#include "platform/vwin32/EmulatedVwin32.h"

namespace zarnix::fat {

class FatMovePhases final : public engine::MovePhases {
 public:
  // io: the sectors of the volume (normally the device session itself);
  // lock: the device session, null when the volume is reached without locks.
  FatMovePhases(SectorAccess& io, Vwin32Client* lock) : io_(io), lock_(lock) {}
  void DefragPass(engine::EngineState& s) override;
  // Clusters copied by every move of the pass so far (a pass that starts
  // over adds its moves); a file moved twice counts twice.
  std::int64_t MovedClusters() const { return movedClusters_; }

 private:
  SectorAccess& io_;
  Vwin32Client* lock_;
  std::int64_t movedClusters_ = 0;
};

// How the program's device session works the drive: the absolute disk
// services of the edition, and the level-1 lock the "BlockWrites" setting
// asks for (level 0 once an operation has run since start-up).
struct FatDeviceOptions {
  bool isOsr2 = true;  // Windows 95 OSR2 and later: the 7305h services
  bool blockWrites = false;
  bool operationHasRun = false;
  // Files of the drive other programs hold open, as the device lists them.
  std::vector<platform::vwin32::OpenFileRecord> openFiles;
};
FatDeviceOptions FatDeviceOptionsFor(platform::Edition edition, bool blockWrites, bool operationHasRun);

// Everything a volume pass over one FAT image needs on the Windows 9x path:
// the emulated device serving the image as a drive letter, the program's
// device session on it, the reader backend and the move phases. Set
// FullAnalysis / DefragRequested on the state, then
//   engine::PassServices services = session.Services();
//   engine::VolumePass(state, services);
class FatDefragSession {
 public:
  // state.Errors receives the session's errors; clock and messages (may be
  // null) serve the lock waits and the "Unlock failed" box.
  FatDefragSession(platform::BlockDevice& disk, engine::EngineState& state, platform::Clock& clock,
                   platform::MessageBoxService* messages, char driveLetter = 'D',
                   const FatDeviceOptions& options = {});
  engine::PassServices Services();
  platform::vwin32::EmulatedVwin32& Device() { return device_; }
  Vwin32Client& Client() { return *client_; }
  // The 9x drive number (0 = A:) the volume is attached under in Device().
  std::uint32_t DriveNumber() const { return drive_; }
  std::int64_t MovedClusters() const { return phases_->MovedClusters(); }

 private:
  platform::vwin32::EmulatedVwin32 device_;
  std::uint32_t drive_ = 3;
  std::unique_ptr<Vwin32Client> client_;
  std::unique_ptr<Vwin32ClientBackend> backend_;
  std::unique_ptr<FatMovePhases> phases_;
};

}  // namespace zarnix::fat
