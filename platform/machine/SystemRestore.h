// System Restore of an XP machine, simulated: which drives it does not
// watch. A machine folder has no restore points to keep, so the service is
// only its switch per drive, in the state folder ("systemrestore-off.txt",
// one drive letter a line); a drive not listed is watched.
#pragma once

#include <filesystem>
#include <string>

#include "platform/Result.h"

namespace zarnix::platform {

class SystemRestore {
 public:
  explicit SystemRestore(std::filesystem::path machineFolder, std::filesystem::path stateFolder)
      : machine_(std::move(machineFolder)), state_(std::move(stateFolder)) {}

  // Monitoring of the drive ("D:\" or "D") on or off.
  Result<void> SetMonitoring(const std::string& drive, bool on);
  // The drive letters not watched, upper case, in letter order.
  std::string DrivesOff() const;

 private:
  std::filesystem::path File() const { return state_ / "systemrestore-off.txt"; }
  std::filesystem::path machine_;
  std::filesystem::path state_;
};

}  // namespace zarnix::platform
