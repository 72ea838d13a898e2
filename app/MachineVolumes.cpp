#include "app/MachineVolumes.h"

#include "app/CommandLine.h"
#include "fat/DefragCommand.h"
#include "fat/FatMoverDeviceAccess.h"
#include "fat/FatReaderBackend.h"
#include "fat/SectorReader.h"

namespace zarnix::app {

MachineVolumes::MachineVolumes(platform::DriveTable& table, platform::Registry* registry)
    : table_(table), registry_(registry) {}

MachineVolumes::~MachineVolumes() { End(); }

std::vector<DriveEntry> MachineVolumes::Drives() {
  std::vector<DriveEntry> out;
  for (const char letter : table_.Letters()) {
    const platform::DriveBacking* backing = table_.Backing(letter);
    DriveEntry e;
    e.driveIndex = DriveIndexOf(letter);
    if (e.driveIndex < 0 || backing == nullptr) continue;
    std::string label;
    if (backing->IsVolume()) {
      std::string error;
      const platform::VolumeInfo info = table_.Probe(letter, error);
      e.fileSystem = platform::FileSystemName(info.kind);
      label = info.label;
      e.engineDrive = info.kind != platform::VolumeKind::None;
    }
    e.caption = std::string(1, letter) + ":  " + (label.empty() ? "" : "[" + label + "]  ") +
                (e.fileSystem.empty() ? backing->Describe() : e.fileSystem);
    out.push_back(e);
  }
  return out;
}

engine::PassServices MachineVolumes::Begin(int driveIndex, const PassRequest& request, engine::EngineState& s,
                                           std::string& unavailable) {
  End();
  const char letter = DriveLetterOf(driveIndex);
  const platform::DriveBacking* backing = table_.Backing(letter);
  if (backing == nullptr) {
    unavailable = std::string(1, letter) + ": is not a drive of this machine.";
    return {};
  }
  if (!backing->IsVolume()) {
    unavailable = std::string(1, letter) + ": is a folder of the host: it holds files only and has no drive map.";
    return {};
  }
  const bool writing = request.FullAnalysis && request.DefragRequested;
  std::string error;
  device_ = table_.OpenVolume(letter, platform::VolumeOpenOptions{writing, true}, error);
  if (!device_) {
    unavailable = std::string(1, letter) + ": " + error;
    return {};
  }
  const platform::VolumeInfo info = platform::ProbeVolume(*device_);
  if (info.kind == platform::VolumeKind::Ntfs) {
    End();
    unavailable = std::string(1, letter) + ": NTFS drives cannot be mapped by this version yet.";
    return {};
  }
  reader_ = std::make_unique<fat::DeviceSectorReader>(*device_);
  backend_ = std::make_unique<fat::FatReaderBackend>(*reader_);
  engine::PassServices services;
  services.Backend = backend_.get();
  services.Registry = registry_;
  if (writing) {
    access_ = std::make_unique<fat::DeviceSectorAccess>(*device_, s.Errors, info.boot.bytesPerSector);
    moves_ = std::make_unique<fat::FatMovePhases>(*access_, nullptr);
    services.Moves = moves_.get();
  }
  return services;
}

void MachineVolumes::End() {
  moves_.reset();
  access_.reset();
  backend_.reset();
  reader_.reset();
  device_.reset();
}

}  // namespace zarnix::app
