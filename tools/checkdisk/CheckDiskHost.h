// What Check disk and the drive test need of the drive they were opened
// for: the checker run on it, a check scheduled for the next start, the
// main window told that a correction changed it, and a direct reader over
// its data area. The window program hands in the machine's own
// (MachineCheckDiskHost); tests may hand in fakes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Result.h"
#include "platform/check/DirectReader.h"
#include "platform/check/DriveTest.h"
#include "platform/check/VolumeChecker.h"

namespace zarnix::tools::checkdisk {

struct DriveTestSource {
  std::unique_ptr<platform::check::DirectReadDevice> reader;
  platform::check::DataArea area;
};

class CheckDiskHost {
 public:
  virtual ~CheckDiskHost() = default;
  // "D:" and the main window's entry text for the drive ("D: [DATA]").
  virtual std::string DriveName() = 0;
  virtual std::string DriveEntryText() = 0;
  virtual Result<platform::check::VolumeCheckReport> Check(bool fix, bool scan,
                                                           const std::function<bool(int percent)>& keepGoing) = 0;
  // true when the entry was added, false when it was there already.
  virtual Result<bool> ScheduleCheck() = 0;
  // A correction changed the drive: the main window's analysis of it is
  // no longer current.
  virtual void DriveCorrected() = 0;
  virtual Result<DriveTestSource> OpenDriveTest() = 0;
};

}  // namespace zarnix::tools::checkdisk
