#include "app/UnopenedDriveBackend.h"

#include "fat/FatIdentify.h"

namespace zarnix::app {

bool UnopenedDriveBackend::IdentifyVolume(engine::EngineState& s, bool /*lock*/) {
  s.DiskTotalClusters = 0;
  if (busy_) {
    SetDriveBusy(s.Errors);
    AddErrorSource(s.Errors, "ID");
    return false;
  }
  fat::ReportInvalidMedia(s, detail_);
  return false;
}

}  // namespace zarnix::app
