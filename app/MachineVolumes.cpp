#include "app/MachineVolumes.h"

#include "app/CommandLine.h"

#include <cerrno>

#include "platform/Clock.h"
#include "platform/machine/VolumeProbe.h"

namespace zarnix::app {
namespace {

// Messages of the machine's volume layer name the image file on the host;
// the program's messages name the drive only.
std::string WithoutHostPath(std::string text, const platform::DriveBacking& backing) {
  const std::string path = backing.hostPath.string();
  const std::string name = backing.hostPath.filename().string();
  for (const std::string& host : {path, name}) {
    if (host.empty()) continue;
    for (std::size_t at = text.find(host); at != std::string::npos; at = text.find(host, at)) {
      text.replace(at, host.size(), "the drive's volume");
    }
  }
  return text;
}

}  // namespace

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
  const bool writing = drive.NeedsWritable();
  Result<std::unique_ptr<platform::BlockDevice>> opened =
      table_.OpenVolumeOrError(letter, platform::VolumeOpenOptions{writing, true});
  if (!opened) return FailedOpen(opened.error(), *backing);
  std::unique_ptr<platform::BlockDevice> device = opened.release_value();
  // A volume of no known file system is reported by the pass's own
  // identification ("Invalid media " and why). It is never opened for
  // moves first: that would fail with a message of its own instead.
  if (platform::ProbeVolume(*device).kind == platform::VolumeKind::None) drive.DefragRequested = false;
  session_ = std::make_unique<system::DriveSession>(s.Clock != nullptr ? *s.Clock : platform::SystemClock(),
                                                    nullptr, registry_);
  if (!session_->Begin(std::move(device), letter, drive, s, unavailable)) {
    unavailable = WithoutHostPath(unavailable, *backing);
    session_.reset();
    return {};
  }
  return session_->Services();
}

engine::PassServices MachineVolumes::FailedOpen(const Error& error, const platform::DriveBacking& backing) {
  // Another program (or the host) holding the image is a busy drive, as a
  // drive locked by another application is on Windows.
  const bool busy = error.code == EBUSY || error.code == EWOULDBLOCK;
  unopened_ = std::make_unique<UnopenedDriveBackend>(busy, WithoutHostPath(error.message, backing));
  engine::PassServices services;
  services.Backend = unopened_.get();
  return services;
}

void MachineVolumes::End() {
  if (session_) session_->End();
  session_.reset();
  unopened_.reset();
}

}  // namespace zarnix::app
