// Defragmenting a FAT volume through the Windows 9x device: the move phases
// the volume pass runs once the drive is analysed. The pass's FAT backend
// (reader) supplies the analysis; these phases take the write lock, move
// files with the FAT mover and leave the FAT32 free count right.
#pragma once

#include "engine/VolumePass.h"
#include "fat/Vwin32Client.h"

namespace zarnix::fat {

class FatMovePhases final : public engine::MovePhases {
 public:
  // io: the sectors of the volume (normally the device session itself);
  // lock: the device session, null when the volume is reached without locks.
  FatMovePhases(SectorAccess& io, Vwin32Client* lock) : io_(io), lock_(lock) {}
  void DefragPass(engine::EngineState& s) override;

 private:
  SectorAccess& io_;
  Vwin32Client* lock_;
};

}  // namespace zarnix::fat
