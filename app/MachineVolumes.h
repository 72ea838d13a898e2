// The machine's drives for the engine: the drive list with each volume's
// file system and label, and for each pass the volume opened through the
// machine's drive table (read-only for a map or an analysis, for writing
// when defragmenting), handed to the drive session that picks the engine
// path for the edition. Folder drives are files only and never reach the
// engine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/EngineDriveEngine.h"
#include "app/UnopenedDriveBackend.h"
#include "platform/machine/DriveTable.h"
#include "system/DriveSession.h"

namespace zarnix {
struct Infra;
}

namespace zarnix::platform {
class Registry;
}

namespace zarnix::app {

// The drive list's caption: the letter, a colon, a blank and the volume
// label with all but its first character lower-cased (11 blanks when the
// volume has none): "D: Data".
std::string DriveCaption(char letter, const std::string& label);

class MachineVolumes : public PassServicesSource {
 public:
  MachineVolumes(platform::DriveTable& table, platform::Registry* registry);
  ~MachineVolumes() override;

  std::vector<DriveEntry> Drives();
  // The program's log for the NTFS engine's non-fatal error records.
  void SetLog(Infra* log) { log_ = log; }
  // Size of the volume of the last pass begun, in 512-byte sectors.
  std::uint64_t DriveSizeSectors() const override { return sizeSectors_; }
  bool MoveInProgress() const override { return session_ && session_->MoveInProgress(); }
  bool MftOutsideZone() const override { return mftOutsideZone_; }
  Result<engine::PassServices> Begin(int driveIndex, const PassRequest& request, engine::EngineState& s) override;
  void End() override;
  Result<EraseTarget> OpenForErase(int driveIndex) override;

 private:
  platform::DriveTable& table_;
  platform::Registry* registry_;
  engine::PassServices FailedOpen(const Error& error, const platform::DriveBacking& backing);
  // A defragment first removes "VMFILE1.TMP", which an earlier virtual
  // memory setup may have left in the drive's root; failing is no reason
  // not to go on.
  static constexpr const char* kLeftVmFile = "\\VMFILE1.TMP";
  void RemoveLeftVmFile(char letter);

  std::unique_ptr<system::DriveSession> session_;
  std::unique_ptr<UnopenedDriveBackend> unopened_;
  Infra* log_ = nullptr;
  std::uint64_t sizeSectors_ = 0;
  bool mftOutsideZone_ = false;
};

}  // namespace zarnix::app
