// The volume engine behind the window's engine interface: each pass runs
// the engine's VolumePass on one state that lives as long as the window,
// and the engine's display calls are passed on to the window's observer.
// Which file-system backend serves a drive is decided by the caller.
#pragma once

#include <functional>
#include <vector>

#include "app/DriveEngine.h"
#include "engine/EngineState.h"
#include "engine/VolumePass.h"
#include "infra/SystemState.h"

namespace zarnix::platform {
class Clock;
}

namespace zarnix::app {

class EngineDriveEngine : public DriveEngine {
 public:
  // The services of a drive's pass; a null Backend means the program cannot
  // read that drive (the pass then reports "Invalid media").
  using ServicesFor = std::function<engine::PassServices(int driveIndex)>;

  EngineDriveEngine(std::vector<DriveEntry> drives, ServicesFor servicesFor, const SystemState& system,
                    platform::Clock* clock);

  std::vector<DriveEntry> ListDrives() override { return drives_; }
  VolumeSummary VolumePass(int driveIndex, const PassRequest& request, PassObserver& observer,
                           ErrorState& err) override;

  engine::EngineState& State() { return state_; }

 private:
  std::vector<DriveEntry> drives_;
  ServicesFor servicesFor_;
  const SystemState& system_;
  platform::Clock* clock_;
  engine::EngineState state_;
};

}  // namespace zarnix::app
