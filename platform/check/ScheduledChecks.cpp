#include "platform/check/ScheduledChecks.h"

#include <ostream>

#include "platform/check/BootExecute.h"

namespace zarnix::platform::check {
namespace {

// Whether the entry is done with (ran, or names no volume it could ever check).
bool CheckOneDrive(const Machine& machine, VolumeAccess& access, char letter, std::ostream& out,
                   const CheckerRunner& run) {
  const std::string name = std::string(1, letter) + ":";
  const DriveBacking* backing = machine.Drive(letter);
  if (backing == nullptr || !backing->IsVolume()) {
    out << "Scheduled check of " << name << ": the machine has no volume there; entry removed\n";
    return true;
  }
  out << "Scheduled check of " << name << " (" << backing->Describe() << ")\n";
  Result<VolumeCheckReport> report = CheckVolume(access, *backing, VolumeCheckOptions{.fix = true}, run);
  if (!report) {
    out << "  Cannot check it: " << report.error().message << "; kept for the next start\n";
    return false;
  }
  if (report->driveInUse) {
    out << "  " << report->inUse << "; kept for the next start\n";
    return false;
  }
  for (const std::string& line : report->lines) out << "  " << line << "\n";
  return true;
}

}  // namespace

bool RunScheduledChecks(const Machine& machine, Registry& registry, const HostDevicePaths& hostPaths,
                        std::ostream& out, const CheckerRunner& run) {
  const std::vector<char> letters = ScheduledCheckLetters(registry);
  if (letters.empty()) return true;
  VolumeAccess access(hostPaths);
  bool allDone = true;
  for (char letter : letters) {
    if (!CheckOneDrive(machine, access, letter, out, run)) {
      allDone = false;
      continue;
    }
    if (Result<void> dropped = DropScheduledCheck(registry, letter); !dropped) {
      out << "  The entry cannot be removed: " << dropped.error().message << "\n";
      allDone = false;
    }
  }
  return allDone;
}

}  // namespace zarnix::platform::check
