#include "system/DriveSessionHiberfile.h"

namespace zarnix::system {

bool HiberfilePassBackend::IdentifyVolume(engine::EngineState& s, bool lock) {
  if (!inner_.IdentifyVolume(s, lock)) return false;
  if (!removed_ && s.DefragRequested && s.IsWinNT) {
    removed_ = true;
    ntfs::RemoveHiberfile(s, hiber_);
    // Identified again so the pass's figures count the freed clusters
    // (the NTFS free count comes from the volume data read here).
    if (s.HiberState && !s.Errors.CancelRequested) return inner_.IdentifyVolume(s, lock);
  }
  return true;
}

}  // namespace zarnix::system
