#include "app/MachineVolumes.h"

#include "app/CommandLine.h"
#include "platform/Clock.h"
#include "platform/machine/VolumeProbe.h"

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
  system::DriveRequest drive;
  drive.FullAnalysis = request.FullAnalysis;
  drive.DefragRequested = request.DefragRequested;
  system::ApplyMachineFolders(drive, table_.GetEdition(), registry_);
  const bool writing = drive.NeedsWritable();
  std::string error;
  std::unique_ptr<platform::BlockDevice> device =
      table_.OpenVolume(letter, platform::VolumeOpenOptions{writing, true}, error);
  if (!device) {
    unavailable = std::string(1, letter) + ": " + error;
    return {};
  }
  session_ = std::make_unique<system::DriveSession>(s.Clock != nullptr ? *s.Clock : platform::SystemClock(),
                                                    nullptr, registry_);
  if (!session_->Begin(std::move(device), letter, drive, s, unavailable)) {
    session_.reset();
    return {};
  }
  return session_->Services();
}

void MachineVolumes::End() {
  if (session_) session_->End();
  session_.reset();
}

}  // namespace zarnix::app
