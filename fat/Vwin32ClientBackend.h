// The FAT side of a volume pass on Windows 9x: the FAT reader reads through
// the device session, and the pass's lock steps are the session's. The
// drive is opened (and level-1 locked for a full analysis) at
// identification and released at the end of the pass.
#pragma once

#include <memory>

#include "engine/VolumePass.h"
#include "fat/FatReaderBackend.h"
#include "fat/SectorReader.h"
#include "fat/Vwin32Client.h"

namespace zarnix::fat {

// Byte reads of the reader served by whole-sector device reads.
class Vwin32ClientSectorReader final : public SectorReader {
 public:
  Vwin32ClientSectorReader(Vwin32Client& client, std::uint64_t volumeBytes)
      : client_(client), volumeBytes_(volumeBytes) {}
  std::uint64_t SizeBytes() const override { return volumeBytes_; }
  platform::IoStatus ReadBytes(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  Vwin32Client& client_;
  std::uint64_t volumeBytes_;
};

class Vwin32ClientBackend final : public engine::VolumeBackend {
 public:
  Vwin32ClientBackend(Vwin32Client& client, std::uint64_t volumeBytes)
      : client_(client), reader_(client, volumeBytes), inner_(reader_) {}

  bool IdentifyVolume(engine::EngineState& s, bool lock) override;
  bool ReadFat(engine::EngineState& s) override { return inner_.ReadFat(s); }
  bool LockDrive(engine::EngineState& s) override;
  void ReleaseDrive(engine::EngineState& s) override;
  std::int32_t FindFileChain(engine::EngineState& s, const std::string& path, engine::RunList& runs) override {
    return inner_.FindFileChain(s, path, runs);
  }
  bool ScanFat(engine::EngineState& s) override { return inner_.ScanFat(s); }
  bool WalkFolders(engine::EngineState& s) override;

 private:
  Vwin32Client& client_;
  Vwin32ClientSectorReader reader_;
  FatReaderBackend inner_;
};

}  // namespace zarnix::fat
