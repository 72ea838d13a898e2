// The volume backend of a drive whose volume could not be opened at all:
// the pass still runs, so the failure is reported the way any drive that
// cannot be identified or locked is. A volume held by another program sets
// DriveBusy (the pass stops and the busy message follows); any other
// failure identifies as "Invalid media " with why, which the pass logs.
#pragma once

#include <string>

#include "engine/VolumePass.h"

namespace zarnix::app {

class UnopenedDriveBackend : public engine::VolumeBackend {
 public:
  // busy: another program holds the volume. detail: why it could not be
  // opened otherwise, in words that name no host path.
  UnopenedDriveBackend(bool busy, std::string detail) : busy_(busy), detail_(std::move(detail)) {}

  bool IdentifyVolume(engine::EngineState& s, bool lock) override;
  bool ReadFat(engine::EngineState& /*s*/) override { return false; }
  std::int32_t FindFileChain(engine::EngineState& /*s*/, const std::string& /*path*/,
                             engine::RunList& runs) override {
    runs.Clear();
    return 0;
  }
  bool ScanFat(engine::EngineState& /*s*/) override { return false; }
  bool WalkFolders(engine::EngineState& /*s*/) override { return false; }

 private:
  bool busy_;
  std::string detail_;
};

}  // namespace zarnix::app
