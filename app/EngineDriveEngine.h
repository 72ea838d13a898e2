// The volume engine behind the window's engine interface: each pass runs
// the engine's VolumePass on one state that lives as long as the window,
// and the engine's display calls are passed on to the window's observer.
// Which file-system backend serves a drive is decided by the caller.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/DriveEngine.h"
#include "engine/EngineState.h"
#include "engine/VolumePass.h"
#include "infra/SystemState.h"
#include "platform/BlockDevice.h"
#include "platform/Result.h"
#include "platform/machine/Edition.h"

namespace zarnix::platform {
class Clock;
class Registry;
}

namespace zarnix::app {

inline constexpr const char* kCannotOpenForWriting = "The drive cannot be opened for writing.";

// A drive opened for writing for an erase of its free space.
struct EraseTarget {
  std::unique_ptr<platform::BlockDevice> Device;
  platform::Edition Edition = platform::Edition::WinXP;
  platform::Registry* MachineRegistry = nullptr;  // the erase file's delete-at-restart
};

// Where a pass gets its file-system backend and move phases from, for the
// length of one pass.
class PassServicesSource {
 public:
  virtual ~PassServicesSource() = default;
  // Services of one pass over the drive. When the drive cannot be worked,
  // the error's message says why (a line for the message list) and no pass
  // runs.
  virtual Result<engine::PassServices> Begin(int driveIndex, const PassRequest& request,
                                             engine::EngineState& s) = 0;
  // The pass is over: drives opened for it are given back.
  virtual void End() {}
  // Size of the drive of the last pass begun, in 512-byte sectors (0 when
  // it could not be opened).
  virtual std::uint64_t DriveSizeSectors() const { return 0; }
  // A cluster move is under way right now (a stop takes effect when it ends).
  virtual bool MoveInProgress() const { return false; }
  // The drive opened for an erase, or why it cannot be written.
  virtual Result<EraseTarget> OpenForErase(int /*driveIndex*/) { return Error::Invalid(kCannotOpenForWriting); }
  // NTFS: the last pass found the MFT outside its zone.
  virtual bool MftOutsideZone() const { return false; }
};

class EngineDriveEngine : public DriveEngine {
 public:
  EngineDriveEngine(std::vector<DriveEntry> drives, PassServicesSource& source, const SystemState& system,
                    platform::Clock* clock);

  std::vector<DriveEntry> ListDrives() override { return drives_; }
  VolumeSummary VolumePass(int driveIndex, const PassRequest& request, PassObserver& observer,
                           ErrorState& err) override;

  bool MoveInProgress() const override { return source_.MoveInProgress(); }
  EraseSummary EraseFreeSpace(int driveIndex, int mapCellCount, bool zero, PassObserver& observer,
                              ErrorState& err) override;
  bool MoveToTempSwap(int driveIndex, const engine::VmStagePlan& plan, PassObserver& observer,
                      ErrorState& err) override;

  engine::EngineState& State() { return state_; }

 private:
  Result<EraseTarget> OpenForWriting(int driveIndex);

  std::vector<DriveEntry> drives_;
  PassServicesSource& source_;
  const SystemState& system_;
  platform::Clock* clock_;
  engine::EngineState state_;
};

}  // namespace zarnix::app
