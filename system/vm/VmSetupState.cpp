#include "system/vm/VmSetupState.h"

#include <cctype>

namespace zarnix::system::vm {

engine::VmStagePlan VmSetupState::Plan(std::int32_t minPagingMB) const {
  engine::VmStagePlan plan;
  plan.NewPagingMB = NewPagingMB;
  plan.NewPagingMaxMB = NewPagingMaxMB;
  plan.MinPagingMB = minPagingMB;
  plan.VmSubstage = VmSubstage;
  plan.ReservedZoneStart = ReservedZoneStart;
  plan.ReservedZoneEnd = ReservedZoneEnd;
  plan.VmCopyFolder = VmCopyFolder;
  return plan;
}

void SetSetupDrive(VmSetupState& s, const std::string& drive) {
  if (drive.empty()) return;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
  s.DriveName = std::string(1, letter) + ":";
  s.DriveRoot = s.DriveName + "\\";
  s.VmCopyFolder = s.DriveRoot + "ZARN_REN.TMP";
}

}  // namespace zarnix::system::vm
