#include "tools/checkdisk/MachineCheckDiskHost.h"

#include "platform/check/BootExecute.h"
#include "platform/machine/VolumeProbe.h"

namespace zarnix::tools::checkdisk {

Result<const platform::DriveBacking*> MachineCheckDiskHost::Backing() const {
  const platform::DriveBacking* backing = table_.Backing(letter_);
  if (backing == nullptr) return Error::WithCode(ENOENT, std::string(1, letter_) + ": is not a drive of this machine");
  if (!backing->IsVolume()) {
    return Error::WithCode(EINVAL, std::string(1, letter_) + ": is a host folder; it has no volume of its own");
  }
  return backing;
}

Result<platform::check::VolumeCheckReport> MachineCheckDiskHost::Check(bool fix, bool scan,
                                                                       const std::function<bool(int)>& keepGoing) {
  const platform::DriveBacking* backing = TRY(Backing());
  return platform::check::CheckVolume(access_, *backing, {.fix = fix, .scan = scan}, run_, keepGoing);
}

Result<bool> MachineCheckDiskHost::ScheduleCheck() {
  if (registry_ == nullptr) return Error::WithCode(EIO, "The machine has no registry");
  return platform::check::ScheduleBootCheck(*registry_, letter_);
}

Result<DriveTestSource> MachineCheckDiskHost::OpenDriveTest() {
  const platform::DriveBacking* backing = TRY(Backing());
  DriveTestSource source;
  {
    const std::unique_ptr<platform::BlockDevice> device =
        TRY(access_.Open(*backing, platform::VolumeOpenOptions{false, true}));
    const platform::VolumeInfo info = platform::ProbeVolume(*device);
    if (info.kind == platform::VolumeKind::None) return Error::Invalid(device->Describe() + " holds no file system");
    source.area = platform::check::DataAreaOf(info.boot, device->SizeBytes());
  }
  source.reader = TRY(platform::check::OpenDirect(access_, *backing));
  return source;
}

}  // namespace zarnix::tools::checkdisk
