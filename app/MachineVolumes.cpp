#include "app/MachineVolumes.h"

#include "app/CommandLine.h"

#include <cctype>
#include <cerrno>

#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/machine/Edition.h"
#include "platform/files/OpenDrive.h"
#include "platform/machine/HeldOpenFiles.h"
#include "platform/machine/VolumeProbe.h"
#include "system/PagingFileOfDrive.h"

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

std::string DriveCaption(char letter, const std::string& label) {
  const std::string trimmed = label.substr(0, label.find('\0'));
  std::string shown = trimmed.empty() ? std::string(11, ' ') : trimmed;
  for (std::size_t i = 1; i < shown.size(); ++i) {
    shown[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(shown[i])));
  }
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))) + ": " + shown;
}

MachineVolumes::MachineVolumes(platform::DriveTable& table, platform::Registry* registry)
    : table_(table), registry_(registry) {}

MachineVolumes::~MachineVolumes() { End(); }

std::vector<DriveEntry> MachineVolumes::Drives() {
  const bool nt = platform::IsNtEdition(table_.GetEdition());
  std::vector<DriveEntry> out;
  for (const char letter : table_.Letters()) {
    // The list runs from C: to Z:; the floppy slots are not in it.
    if (letter < 'C' || letter > 'Z') continue;
    const platform::DriveBacking* backing = table_.Backing(letter);
    DriveEntry e;
    e.driveIndex = DriveIndexOf(letter);
    if (e.driveIndex < 1 || backing == nullptr) continue;
    std::string label;
    if (backing->IsVolume()) {
      // Only the volumes the edition can read are listed: FAT everywhere,
      // NTFS on the NT family; a volume of no known file system is not.
      const auto info = table_.Probe(letter);
      const bool readable = info && (info->kind != platform::VolumeKind::Ntfs || nt);
      if (!readable) continue;
      e.fileSystem = platform::FileSystemName(info->kind);
      label = info->label;
      e.engineDrive = true;
    }
    // A host folder stays listed for the toolbox's file tools.
    e.caption = DriveCaption(letter, label);
    out.push_back(e);
  }
  return out;
}

Result<engine::PassServices> MachineVolumes::Begin(int driveIndex, const PassRequest& request,
                                                   engine::EngineState& s) {
  End();
  sizeSectors_ = 0;
  mftOutsideZone_ = false;
  const char letter = DriveLetterOf(driveIndex);
  const platform::DriveBacking* backing = table_.Backing(letter);
  if (backing == nullptr) return Error::Invalid(std::string(1, letter) + ": is not a drive of this machine.");
  if (!backing->IsVolume()) {
    return Error::Invalid(std::string(1, letter) +
                          ": is a folder of the host: it holds files only and has no drive map.");
  }
  // The pass keeps the drive's paging file in place and draws it as such.
  s.PagingFilePath = system::MachinePagingFileOn(letter, table_.GetEdition(), table_, registry_);
  s.PagingFileName = s.PagingFilePath.empty() ? std::string() : system::PagingFileNameOf(s.PagingFilePath);
  system::DriveRequest drive;
  drive.FullAnalysis = request.FullAnalysis;
  drive.DefragRequested = request.DefragRequested;
  system::ApplyMachineFolders(drive, table_.GetEdition(), registry_);
  if (!platform::IsNtEdition(table_.GetEdition())) drive.OpenFiles = platform::HeldOpenFilesOn(table_.GetMachine(), letter);
  drive.Preferences = request.Preferences;
  drive.OperationHasRun = request.OperationHasRun;
  const bool writing = drive.NeedsWritable();
  if (writing && backing->IsVolume()) RemoveLeftVmFile(letter);
  Result<std::unique_ptr<platform::BlockDevice>> opened =
      table_.OpenVolume(letter, platform::VolumeOpenOptions{writing, true});
  if (!opened) {
    // The size of a drive held by another program can still be read, for
    // the record that reports it.
    if (auto look = table_.OpenVolume(letter, platform::VolumeOpenOptions{false, false})) {
      sizeSectors_ = (*look)->SizeBytes() / 512;
    }
    return FailedOpen(opened.error(), *backing);
  }
  std::unique_ptr<platform::BlockDevice> device = opened.release_value();
  sizeSectors_ = device->SizeBytes() / 512;
  // A volume of no known file system is reported by the pass's own
  // identification ("Invalid media " and why). It is never opened for
  // moves first: that would fail with a message of its own instead.
  if (platform::ProbeVolume(*device).kind == platform::VolumeKind::None) drive.DefragRequested = false;
  session_ = std::make_unique<system::DriveSession>(s.Clock != nullptr ? *s.Clock : platform::SystemClock(),
                                                    nullptr, registry_);
  session_->SetLog(log_);
  if (Result<void> begun = session_->Begin(std::move(device), letter, drive, s); !begun) {
    session_.reset();
    return Error::WithCode(begun.error().code, WithoutHostPath(begun.error().message, *backing));
  }
  return session_->Services();
}

void MachineVolumes::RemoveLeftVmFile(char letter) {
  Result<std::unique_ptr<platform::BlockDevice>> opened =
      table_.OpenVolume(letter, platform::VolumeOpenOptions{true, true});
  if (!opened) return;
  auto files = platform::files::OpenVolumeFiles(opened.release_value(), platform::files::DriveOpenOptions{});
  if (!files) return;
  platform::files::FileInfo info;
  if ((*files)->Stat(kLeftVmFile, info) != 0 || info.isFolder) return;
  if ((*files)->Delete(kLeftVmFile) == 0) (*files)->Flush();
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

Result<EraseTarget> MachineVolumes::OpenForErase(int driveIndex) {
  End();
  const char letter = DriveLetterOf(driveIndex);
  const platform::DriveBacking* backing = table_.Backing(letter);
  if (backing == nullptr) return Error::Invalid(std::string(1, letter) + ": is not a drive of this machine.");
  if (!backing->IsVolume()) {
    return Error::Invalid(std::string(1, letter) + ": is a folder of the host: its free space is the host's.");
  }
  Result<std::unique_ptr<platform::BlockDevice>> opened =
      table_.OpenVolume(letter, platform::VolumeOpenOptions{true, true});
  if (!opened) return Error::WithCode(opened.error().code, WithoutHostPath(opened.error().message, *backing));
  EraseTarget target;
  target.Device = opened.release_value();
  target.Edition = table_.GetEdition();
  target.MachineRegistry = registry_;
  return target;
}

void MachineVolumes::End() {
  if (session_) {
    session_->End();
    mftOutsideZone_ = session_->MftOutsideZone();
  }
  session_.reset();
  unopened_.reset();
}

}  // namespace zarnix::app
