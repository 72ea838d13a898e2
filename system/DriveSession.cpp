#include "system/DriveSession.h"

#include <cctype>

#include "fat/DefragCommand.h"
#include "fat/FatReaderBackend.h"
#include "fat/SectorReader.h"
#include "infra/RegistryAccess.h"
#include "infra/Settings.h"
#include "platform/ntctl/NtfsVolumeControl.h"
#include "ntfs/MoverWorker.h"
#include "ntfs/NtDefrag.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/NtfsVolumeBackend.h"
#include "ntfs/NtMoverPlacedFile.h"
#include "system/erase/EraseFreeSpace.h"
#include "platform/machine/Edition.h"
#include "platform/machine/UserProfile.h"
#include "platform/machine/VolumeProbe.h"
#include "platform/registry/MemoryRegistry.h"

namespace zarnix::system {

void ApplyEdition(engine::EngineState& s, std::optional<platform::Edition> edition) {
  const platform::EditionFlags f = platform::EditionFlagsOf(edition);
  s.IsWinNT = f.IsWinNT;
  s.IsNt4 = f.IsNt4;
  s.IsWin2000 = f.IsWin2000;
  s.IsWinXP = f.IsWinXP;
  s.IsWinMe = f.IsWinMe;
  s.IsNt4Or2000 = f.IsNt4 || f.IsWin2000;
}

void ApplyMachineFolders(DriveRequest& request, platform::Edition edition, platform::Registry* machineRegistry) {
  request.Edition = edition;
  request.WindowsFolder = platform::WindowsDirOf(edition);
  request.TempFolder = machineRegistry != nullptr ? platform::TempPathOf(*machineRegistry) : std::string();
  if (request.TempFolder.empty()) {
    request.TempFolder = platform::IsNtEdition(edition)
                             ? platform::ProfileFolder(edition) + "\\Local Settings\\Temp"
                             : request.WindowsFolder + "\\TEMP";
  }
}

namespace {

// Upper case, no trailing backslash: the form the folder walk compares.
std::string WalkPathOf(std::string path) {
  for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

platform::Edition EditionOf(const engine::EngineState& s) {
  using platform::Edition;
  if (s.IsNt4) return Edition::Nt4;
  return s.IsWin2000 ? Edition::Win2000 : Edition::WinXP;
}

}  // namespace

const char* DrivePathName(DrivePath path) {
  switch (path) {
    case DrivePath::Fat9x: return "FAT through the Windows 9x device";
    case DrivePath::FatNt: return "FAT through the NT control operations";
    case DrivePath::Ntfs: return "NTFS through the NT control operations";
    case DrivePath::None: break;
  }
  return "none";
}

DriveSession::DriveSession(platform::Clock& clock, platform::MessageBoxService* messages,
                           platform::Registry* registry)
    : clock_(clock), messages_(messages), registry_(registry) {}

DriveSession::~DriveSession() { End(); }

Result<void> DriveSession::Begin(std::unique_ptr<platform::BlockDevice> device, char driveLetter,
                                 const DriveRequest& request, engine::EngineState& s) {
  End();
  ntfsState_.MftOutsideZone = false;
  const std::string drive = std::string(1, driveLetter) + ":";
  if (!device) return Error::WithCode(EBADF, drive + " the drive is not open.");
  const bool writing = request.NeedsWritable();
  if (writing && !device->IsWritable()) return Error::WithCode(EROFS, drive + " the volume is open for reading only.");
  const platform::VolumeInfo info = platform::ProbeVolume(*device);
  if (info.kind == platform::VolumeKind::None) {
    // The pass itself reports an unknown volume ("Invalid media ...") on the
    // FAT path, as the program does for a drive it cannot identify.
  } else if (info.kind == platform::VolumeKind::Ntfs && !s.IsWinNT) {
    return Error::WithCode(EOPNOTSUPP, drive + " is an NTFS volume, which Windows 95, 98 and Me cannot read.");
  }
  device_ = std::move(device);
  s.DriveName = drive;
  s.DriveRoot = drive + "\\";
  s.FullAnalysis = request.FullAnalysis;
  s.WindowsPath = WalkPathOf(request.WindowsFolder);
  s.TempPath = WalkPathOf(request.TempFolder);
  const bool planning = request.DryRun && request.FullAnalysis && request.DefragRequested &&
                        info.kind != platform::VolumeKind::Ntfs;
  s.DefragRequested = request.DefragRequested && (!request.DryRun || planning);
  ApplyPassPreferences(request.Preferences, s);

  services_ = engine::PassServices{};
  services_.Registry = registry_;

  if (!s.IsWinNT) {
    path_ = DrivePath::Fat9x;
    fat::FatDeviceOptions options =
        fat::FatDeviceOptionsFor(request.Edition, request.Preferences.BlockWrites, request.OperationHasRun);
    options.openFiles = request.OpenFiles;
    fat9x_ = std::make_unique<fat::FatDefragSession>(*device_, s, clock_, messages_, driveLetter, options);
    services_ = fat9x_->Services();
    services_.Registry = registry_;
    if (!writing) services_.Moves = nullptr;
    if (planning) Plan();
    return Ok();
  }

  ntfsState_ = ntfs::NtfsState{};
  ntfsState_.Log = log_;
  ntfsState_.MftTuneupMode = request.Preferences.MftTuneupMode;
  // The Windows folder of the machine, for the rules that name files in it
  // (ShellIconCache stays where it is).
  ntfsState_.WindowsFolder = !s.WindowsPath.empty() ? s.WindowsPath : platform::WindowsDirOf(EditionOf(s));
  if (info.kind == platform::VolumeKind::Ntfs) {
    path_ = DrivePath::Ntfs;
    if (!writing) {
      // An analysis opens the volume for reading when it identifies it.
      ntfsBackend_ = std::make_unique<ntfs::NtfsVolumeBackend>(
          ntfsState_, static_cast<platform::ntctl::NtVolumeOpener&>(*this), false);
      services_.Backend = ntfsBackend_.get();
      ArmHiberfileRestore(s);
      return Ok();
    }
    // A defragment keeps one writable mount from here to End: the moves,
    // and the hibernation file before and after them, all go through it.
    TRY(OpenForMoves(drive));
    openNtfsBackend_ = std::make_unique<ntfs::OpenNtfsVolumeBackend>(ntfsState_, *ntVolume_);
    ntMoves_ = std::make_unique<ntfs::NtMovePhases>(ntfsState_, MakeMover(drive));
    services_.Moves = ntMoves_.get();
    ArmHiberfile(s, *openNtfsBackend_);
    return Ok();
  }

  // FAT on the NT family: the FAT reader analyses; the moves go through the
  // FAT control operations, opened over the same volume for the pass.
  path_ = DrivePath::FatNt;
  reader_ = std::make_unique<fat::DeviceSectorReader>(*device_);
  fatReader_ = std::make_unique<fat::FatReaderBackend>(*reader_);
  services_.Backend = fatReader_.get();
  if (writing) {
    TRY(OpenForMoves(drive));
    ntfsState_.Volume = ntVolume_.get();
    ntMoves_ = std::make_unique<ntfs::NtMovePhases>(ntfsState_, MakeMover(drive));
    services_.Moves = ntMoves_.get();
    ArmHiberfile(s, *fatReader_);
  } else {
    ArmHiberfileRestore(s);
  }
  if (planning) Plan();
  return Ok();
}

bool DriveSession::EmptyHiberfileIsOurs() {
  platform::Registry* machine = machineRegistrySet_ ? machineRegistry_ : registry_;
  if (machine == nullptr) return false;
  const std::optional<platform::RegValue> stored =
      machine->GetValue(platform::RegRoot::LocalMachine, kSettingsKeyPath, "HiberState");
  if (!stored || stored->type != platform::RegType::Dword || stored->dword == 0) return false;
  platform::ntctl::NtVolumeOpenResult reader = platform::ntctl::OpenNtVolume(*device_, false);
  std::int64_t bytes = -1;
  return reader.Volume && reader.Volume->FileLength("\\hiberfil.sys", bytes) == platform::ntctl::kOk && bytes == 0;
}

Result<void> DriveSession::OpenForMoves(const std::string& drive) {
  platform::ntctl::NtVolumeOpenResult opened = platform::ntctl::OpenNtVolume(*device_, true);
  // libntfs-3g takes a hiberfil.sys shorter than its header for a
  // hibernated system. An empty one is what a run of this program leaves
  // when it stopped between giving the file up and rebuilding it (the
  // stored HiberState says so): it holds no hibernated system, and this
  // pass rebuilds it. A file with content is never overridden.
  if (!opened.Volume && opened.Status == platform::ntctl::kErrVolumeDirty &&
      device_ && platform::ProbeVolume(*device_).kind == platform::VolumeKind::Ntfs && EmptyHiberfileIsOurs()) {
    auto ours = platform::ntctl::NtfsVolumeControl::Mount(*device_, true, true);
    if (ours.Volume) opened.Volume = std::move(ours.Volume);
  }
  if (!opened.Volume) {
    End();
    return Error::WithCode(EIO, drive + " " + (opened.Message.empty() ? std::string("the volume cannot be opened for moves.")
                                                                       : opened.Message));
  }
  ntVolume_ = std::move(opened.Volume);
  // An erase of free space that was cut off left its file behind; it holds
  // nothing but the pattern and only keeps free space from the moves.
  ntfs::VolumeFileHost files(*ntVolume_);
  const std::string eraseFile = std::string("\\") + kEraseFileName;
  if (files.Length(eraseFile) >= 0) files.Delete(eraseFile);
  return Ok();
}

void DriveSession::ArmHiberfile(engine::EngineState& s, engine::VolumeBackend& inner) {
  hiber_ = std::make_unique<HiberfileSession>();
  passState_ = &s;
  HiberfileSession& h = *hiber_;
  h.Files = std::make_unique<ntfs::VolumeFileHost>(*ntVolume_);
  h.Services.Files = h.Files.get();
  platform::Registry* machine = machineRegistrySet_ ? machineRegistry_ : registry_;
  if (machine != nullptr) {
    h.Power = std::make_unique<ntfs::MachinePowerService>(*machine);
    h.Power->AttachDrive(h.Files.get(), s.DriveRoot);
    h.Services.Power = h.Power.get();
    h.Settings.services.registry = machine;
    h.Settings.services.clock = &clock_;
    h.Services.Settings = &h.Settings;
    // A run that stopped between the release and the rebuild left the flag
    // stored: the end of this pass switches hibernation on again.
    GetSetting(h.Settings, "HiberState", s.HiberState, false);
  }
  h.Services.FindHiberfileRuns = [this, &s](engine::RunList& runs) {
    if (s.IsNtfs) return ntfs::FindHiberfileOnNtfs(s, ntfsState_, runs);
    runs.Clear();
    return ntfs::OpenAndGetFileRuns(s, ntfsState_, 0, s.DriveRoot + "hiberfil.sys", runs) > 0;
  };
  h.Backend = std::make_unique<HiberfilePassBackend>(inner, h.Services);
  services_.Backend = h.Backend.get();
}

void DriveSession::ArmHiberfileRestore(engine::EngineState& s) {
  platform::Registry* machine = machineRegistrySet_ ? machineRegistry_ : registry_;
  if (machine == nullptr) return;
  hiber_ = std::make_unique<HiberfileSession>();
  passState_ = &s;
  HiberfileSession& h = *hiber_;
  // No drive is attached: the power manager records the reservation, and
  // the machine's next start rebuilds the file.
  h.Power = std::make_unique<ntfs::MachinePowerService>(*machine);
  h.Services.Power = h.Power.get();
  h.Settings.services.registry = machine;
  h.Settings.services.clock = &clock_;
  h.Services.Settings = &h.Settings;
  GetSetting(h.Settings, "HiberState", s.HiberState, false);
}

void DriveSession::FinishHiberfile() {
  if (!hiber_ || passState_ == nullptr) return;
  engine::EngineState& s = *passState_;
  // Virtual memory stages rebuild it at their own last stage, unless stopped.
  if (s.VmStage != 0 && !s.Errors.CancelRequested) return;
  if (!ntVolume_) {
    ntfs::RebuildHiberfile(s, hiber_->Services, true);
    return;
  }
  ntfsState_.Volume = ntVolume_.get();
  ntfs::RebuildHiberfile(s, hiber_->Services, true);
  // The moves were made durable by the move phases and each file operation
  // of the rebuild ended with a barrier of its own; this last one belongs to
  // the rebuild, whose failures leave the pass's error state as it was.
  ntVolume_->Flush();
}

ntfs::MoverChannel* DriveSession::MakeMover(const std::string& drive) {
  mover_ = std::make_unique<ntfs::MoverChannel>();
  // The program's settings key is the mailbox; without a registry a key
  // of the session's own serves.
  if (registry_ == nullptr) moverMailbox_ = std::make_unique<platform::MemoryRegistry>();
  mover_->Registry = registry_ != nullptr ? registry_ : moverMailbox_.get();
  mover_->Registry->CreateKey(platform::RegRoot::LocalMachine, mover_->SettingsKeyPath);
  mover_->ResolveVolume = [this, device = std::string("\\\\.\\") + drive](const std::string& path) {
    return path == device ? ntVolume_.get() : nullptr;
  };
  return mover_.get();
}

void DriveSession::Plan() {
  plan_ = std::make_unique<FatPlanPhases>();
  services_.Moves = plan_.get();
  // A plan is not a defragment: no last-defrag date is kept for it.
  services_.Registry = nullptr;
}

std::int64_t DriveSession::MovedClusters() const {
  if (ntMoves_) return ntMoves_->MovedClusters();
  return fat9x_ ? fat9x_->MovedClusters() : -1;
}

platform::ntctl::NtVolumeOpenResult DriveSession::OpenVolume(const std::string& /*driveName*/, bool writable) {
  if (!device_) return {platform::ntctl::kErrInvalidParameter, "The drive is not open"};
  return platform::ntctl::OpenNtVolume(*device_, writable);
}

void DriveSession::End() {
  FinishHiberfile();
  hiber_.reset();
  passState_ = nullptr;
  services_ = engine::PassServices{};
  plan_.reset();
  ntMoves_.reset();
  mover_.reset();
  moverMailbox_.reset();
  ntfsBackend_.reset();
  openNtfsBackend_.reset();
  ntfsState_.Volume = nullptr;
  ntVolume_.reset();
  fatReader_.reset();
  reader_.reset();
  fat9x_.reset();
  device_.reset();
  path_ = DrivePath::None;
}

}  // namespace zarnix::system
