#include "app/MachineVolumes.h"

#include "app/CommandLine.h"
#include "fat/DefragCommand.h"
#include "fat/FatMoverDeviceAccess.h"
#include "fat/FatReaderBackend.h"
#include "fat/SectorReader.h"
#include "ntfs/NtfsVolumeBackend.h"
#include "platform/ntctl/NtVolumeOpen.h"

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
    if (writing) {
      // The NTFS move phases are not part of this program yet; the drive is
      // left as it is rather than analysed under a "Defrag" title.
      End();
      unavailable = std::string(1, letter) + ": defragmenting NTFS drives is not available in this version.";
      return {};
    }
    ntfsState_ = ntfs::NtfsState{};
    ntfsBackend_ = std::make_unique<ntfs::NtfsVolumeBackend>(ntfsState_, static_cast<ntfs::NtVolumeOpener&>(*this), false);
    engine::PassServices services;
    services.Backend = ntfsBackend_.get();
    services.Registry = registry_;
    return services;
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

std::unique_ptr<platform::ntctl::NtVolumeControl> MachineVolumes::OpenVolume(const std::string&, bool writable,
                                                                             std::string& message) {
  if (!device_) {
    message = "The drive is not open";
    return nullptr;
  }
  platform::ntctl::NtVolumeOpenResult r = platform::ntctl::OpenNtVolume(*device_, writable);
  message = r.Message;
  return std::move(r.Volume);
}

void MachineVolumes::End() {
  ntfsBackend_.reset();
  moves_.reset();
  access_.reset();
  backend_.reset();
  reader_.reset();
  device_.reset();
}

}  // namespace zarnix::app
