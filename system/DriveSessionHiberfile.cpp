#include "system/DriveSessionHiberfile.h"

namespace zarnix::system {

bool HiberfilePassBackend::IdentifyVolume(engine::EngineState& s, bool lock) {
  if (!inner_.IdentifyVolume(s, lock)) return false;
  if (!removed_ && s.DefragRequested && s.IsWinNT) {
    removed_ = true;
    ntfs::RemoveHiberfile(s, hiber_);
  }
  return true;
}

}  // namespace zarnix::system
