// The FAT reader as the volume pass sees it: identification, the FAT, the
// scan and the folder walk over one SectorReader. No locks are needed on a
// volume image; the Windows 9x device layer wraps this with its own.
#pragma once

#include "engine/VolumePass.h"
#include "fat/SectorReader.h"

namespace zarnix::fat {

class FatReaderBackend : public engine::VolumeBackend {
 public:
  explicit FatReaderBackend(SectorReader& reader) : reader_(reader) {}

  bool IdentifyVolume(engine::EngineState& s, bool lock) override;
  bool ReadFat(engine::EngineState& s) override;
  std::int32_t FindFileChain(engine::EngineState& s, const std::string& path, engine::RunList& runs) override;
  bool ScanFat(engine::EngineState& s) override;
  bool WalkFolders(engine::EngineState& s) override;

  SectorReader& Reader() { return reader_; }

 private:
  SectorReader& reader_;
};

}  // namespace zarnix::fat
