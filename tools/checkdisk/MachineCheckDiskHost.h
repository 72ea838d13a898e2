// Check disk and the drive test on one drive of the machine: the drive's
// backing opened through the program's one VolumeAccess (so the locks the
// program already holds count), the schedule written to the machine's
// registry.
#pragma once

#include "platform/Registry.h"
#include "platform/machine/DriveTable.h"
#include "tools/checkdisk/CheckDiskHost.h"

namespace zarnix::tools::checkdisk {

class MachineCheckDiskHost final : public CheckDiskHost {
 public:
  // All three must outlive the host. onCorrected: the main window's part.
  MachineCheckDiskHost(platform::DriveTable& table, platform::VolumeAccess& access, platform::Registry* registry,
                       char letter, std::string entryText, std::function<void()> onCorrected,
                       platform::check::CheckerRunner run = platform::check::RunChecker)
      : table_(table),
        access_(access),
        registry_(registry),
        letter_(letter),
        entryText_(std::move(entryText)),
        onCorrected_(std::move(onCorrected)),
        run_(std::move(run)) {}

  std::string DriveName() override { return std::string(1, letter_) + ":"; }
  std::string DriveEntryText() override { return entryText_; }
  Result<platform::check::VolumeCheckReport> Check(bool fix, bool scan,
                                                   const std::function<bool(int)>& keepGoing) override;
  Result<bool> ScheduleCheck() override;
  void DriveCorrected() override {
    if (onCorrected_) onCorrected_();
  }
  Result<DriveTestSource> OpenDriveTest() override;

 private:
  Result<const platform::DriveBacking*> Backing() const;

  platform::DriveTable& table_;
  platform::VolumeAccess& access_;
  platform::Registry* registry_;
  char letter_;
  std::string entryText_;
  std::function<void()> onCorrected_;
  platform::check::CheckerRunner run_;
};

}  // namespace zarnix::tools::checkdisk
