// The NTFS side of a volume pass: the engine's VolumeBackend for NTFS
// drives on the NT family. Identification opens the volume and reads its
// geometry; the analysis is the MFT scan; there is no FAT and no folder walk.
#pragma once

#include <memory>

#include "engine/VolumePass.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/NtfsState.h"

namespace zarnix::ntfs {

class NtfsVolumeBackend final : public engine::VolumeBackend {
 public:
  // writable: open the volume for moves (refused for hibernated or
  // uncleanly unmounted volumes).
  NtfsVolumeBackend(NtfsState& n, NtVolumeOpener& opener, bool writable)
      : n_(n), opener_(opener), writable_(writable) {}

  bool IdentifyVolume(engine::EngineState& s, bool lock) override;
  bool ReadFat(engine::EngineState&) override { return true; }
  void ReleaseDrive(engine::EngineState& s) override;
  std::int32_t FindFileChain(engine::EngineState& s, const std::string& path, engine::RunList& runs) override;
  bool ScanFat(engine::EngineState&) override { return true; }
  bool WalkFolders(engine::EngineState&) override { return true; }
  bool AnalyzeNtfs(engine::EngineState& s) override;

 private:
  NtfsState& n_;
  NtVolumeOpener& opener_;
  bool writable_;
  std::unique_ptr<platform::ntctl::NtVolumeControl> volume_;
};

}  // namespace zarnix::ntfs
