// The hibernation file around a defragmenting pass on the NT family.
//
// The pass's own open volume does the file work (VolumeFileHost over the
// control operations), so the image is mounted once: a second libntfs-3g
// mount beside the pass's would not see its changes and could undo them.
// The release runs where the pass has just identified the drive, before
// the analysis reads the allocation, so the emptied file's clusters are
// free for the moves; the rebuild runs after the pass, still on the same
// volume, before the session closes it.
#pragma once

#include <memory>

#include "engine/VolumePass.h"
#include "infra/Infra.h"
#include "ntfs/Hibernation.h"

namespace zarnix::system {

// Forwards every step to the pass's real backend; on the first successful
// identification of a defragmenting pass it gives up the hibernation file.
class HiberfilePassBackend final : public engine::VolumeBackend {
 public:
  HiberfilePassBackend(engine::VolumeBackend& inner, ntfs::HiberServices& hiber) : inner_(inner), hiber_(hiber) {}
  bool IdentifyVolume(engine::EngineState& s, bool lock) override;
  bool ReadFat(engine::EngineState& s) override { return inner_.ReadFat(s); }
  bool LockDrive(engine::EngineState& s) override { return inner_.LockDrive(s); }
  void ReleaseDrive(engine::EngineState& s) override { inner_.ReleaseDrive(s); }
  std::int32_t FindFileChain(engine::EngineState& s, const std::string& path, engine::RunList& runs) override {
    return inner_.FindFileChain(s, path, runs);
  }
  bool ScanFat(engine::EngineState& s) override { return inner_.ScanFat(s); }
  bool WalkFolders(engine::EngineState& s) override { return inner_.WalkFolders(s); }
  bool AnalyzeNtfs(engine::EngineState& s) override { return inner_.AnalyzeNtfs(s); }

  // Whether the release step has run (it runs once per pass, not again
  // when the pass starts over).
  bool Removed() const { return removed_; }

 private:
  engine::VolumeBackend& inner_;
  ntfs::HiberServices& hiber_;
  bool removed_ = false;
};

// What the session keeps for the hibernation file of one pass.
struct HiberfileSession {
  std::unique_ptr<ntfs::VolumeFileHost> Files;
  std::unique_ptr<ntfs::MachinePowerService> Power;
  Infra Settings;  // the settings key on the machine's registry ("HiberState")
  ntfs::HiberServices Services;
  std::unique_ptr<HiberfilePassBackend> Backend;
};

}  // namespace zarnix::system
