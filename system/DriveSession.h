// One drive opened for one volume pass, outside any window: given the
// drive's opened volume, its letter and the Windows edition the program
// believes it runs on, chooses what reads the volume and what moves its
// files, and hands the volume pass its services.
//
//   FAT on Windows 95/98/Me  the emulated Windows 9x device: the FAT reader
//                            through the device session (locks, the
//                            open-file list) and the FAT mover.
//   FAT on the NT family     the FAT reader for the analysis (the NT family
//                            has no file-record scan for FAT) and the NT
//                            file mover over the FAT control operations.
//   NTFS (NT family)         the MFT analysis over the NTFS control
//                            operations and the NT move phases.
//
// The window (app/MachineVolumes) and the command line both open drives
// through this, so the two take the same path for the same drive.
#pragma once

#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineState.h"
#include "engine/VolumePass.h"
#include "ntfs/NtfsState.h"
#include "platform/BlockDevice.h"
#include "platform/machine/Edition.h"
#include "platform/Result.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "platform/vwin32/EmulatedVwin32.h"
#include "system/DriveSessionHiberfile.h"
#include "system/DriveSessionPlan.h"
#include "system/PassPreferences.h"

namespace zarnix {
struct Infra;
}

namespace zarnix::platform {
class Clock;
class MessageBoxService;
class Registry;
}  // namespace zarnix::platform

namespace zarnix::fat {
class DeviceSectorReader;
class FatDefragSession;
class FatReaderBackend;
}  // namespace zarnix::fat

namespace zarnix::ntfs {
struct MoverChannel;
class NtfsVolumeBackend;
class NtMovePhases;
class OpenNtfsVolumeBackend;
}  // namespace zarnix::ntfs

namespace zarnix::system {

// Sets the edition flags of the engine state (IsWinNT, IsNt4, IsWin2000,
// IsWinXP, IsWinMe) as the program finds them on that edition
// (platform::EditionFlagsOf); no edition clears them.
void ApplyEdition(engine::EngineState& s, std::optional<platform::Edition> edition);

// What a pass over the drive is to do.
struct DriveRequest {
  bool FullAnalysis = false;     // false: the quick pass that draws the map
  bool DefragRequested = false;  // moves files (needs a writable volume)
  // Defragment asked for, but nothing is written: on FAT the moves are
  // planned on the in-memory allocation table; on NTFS the volume is only
  // analysed (its fragmented files listed).
  bool DryRun = false;
  // The volume must be opened for writing for this request.
  bool NeedsWritable() const { return FullAnalysis && DefragRequested && !DryRun; }
  // Windows 9x: the edition decides the absolute disk services; the
  // "BlockWrites" preference and whether an operation already ran since the
  // program started decide the lock the device session takes.
  platform::Edition Edition = platform::Edition::Win98SE;
  bool OperationHasRun = false;
  // The saved preferences the pass works by (PassPreferencesOf), and the
  // MFT tuneup's mode.
  PassPreferences Preferences;
  // The machine's Windows folder and temporary folder as Windows paths
  // ("C:\WINDOWS", "C:\WINDOWS\TEMP"); empty when unknown. A drive that
  // holds them gets the temporary folder's files counted and, on Windows
  // 9x, the folder kept in place and the registry files recorded.
  std::string WindowsFolder;
  std::string TempFolder;
  // Windows 9x: the files of this drive that the machine's own programs
  // hold open, as the device's open-file enumeration reports them.
  std::vector<platform::vwin32::OpenFileRecord> OpenFiles;
};

// The edition and the folders of a request as the program finds them on
// the machine: its Windows folder, and the TEMP its registry names (the
// edition's own default when there is no registry or no TEMP in it).
void ApplyMachineFolders(DriveRequest& request, platform::Edition edition, platform::Registry* machineRegistry);

// Which engine path serves the drive.
enum class DrivePath { None, Fat9x, FatNt, Ntfs };
const char* DrivePathName(DrivePath path);

class DriveSession : private platform::ntctl::NtVolumeOpener {
 public:
  // clock serves the device's lock waits; messages (may be null) its
  // "Unlock failed" box; registry (may be null) the last-defrag dates.
  DriveSession(platform::Clock& clock, platform::MessageBoxService* messages, platform::Registry* registry);
  ~DriveSession() override;
  DriveSession(const DriveSession&) = delete;
  DriveSession& operator=(const DriveSession&) = delete;

  // Takes the opened volume for one pass. s must carry the edition flags
  // (ApplyEdition) and outlive the session's pass; its DriveName,
  // DriveRoot, FullAnalysis and DefragRequested are set here. Fails with
  // the text for the user when the drive cannot be worked as asked (NTFS
  // on Windows 9x, a volume of no known file system, a read-only volume
  // given for writing).
  Result<void> Begin(std::unique_ptr<platform::BlockDevice> device, char driveLetter, const DriveRequest& request,
                     engine::EngineState& s);
  // The services of the pass begun last (no moves for an analysis or a
  // dry run).
  engine::PassServices Services() const { return services_; }
  DrivePath Path() const { return path_; }
  // A cluster move of the NT mover is under way (a stop waits for its end).
  bool MoveInProgress() const { return ntfsState_.MoveInProgress; }
  // The NTFS analysis of the last pass found the MFT's first run outside
  // the MFT zone (what the MFT tuneup offers to mend); kept after End.
  bool MftOutsideZone() const { return ntfsState_.MftOutsideZone; }
  // Clusters copied by the moves of the last pass, on the NT and the
  // Windows 9x paths (-1: a dry run, which moves nothing; the engine's
  // MovedCount counts files on every path).
  std::int64_t MovedClusters() const;
  // The moves a dry run planned (FAT); null when the pass plans none.
  const std::vector<PlannedMove>* PlannedMoves() const { return plan_ ? &plan_->Moves() : nullptr; }
  // Gives the volume back; the session may begin again. After every pass
  // on the NT family, a hibernation file this program gave up (in this
  // pass or an earlier, interrupted run) is switched on again; after a
  // defragmenting pass it is rebuilt here first, on the pass's still open
  // volume, with the pass's error state put back unchanged: so the
  // EngineState given to Begin must still be alive when End runs (or the
  // session is destroyed).
  void End();
  // The machine's registry for its power management and the program's
  // settings ("HiberState"), when it differs from the one given to the
  // constructor (which also receives the last-defrag dates); nullptr:
  // the machine has no power management, hibernation is never touched.
  // Where the NTFS engine appends its non-fatal error records (a file it
  // could not query, ...); nullptr: they are not written.
  void SetLog(Infra* log) { log_ = log; }
  void SetMachineRegistry(platform::Registry* registry) {
    machineRegistry_ = registry;
    machineRegistrySet_ = true;
  }

 private:
  platform::ntctl::NtVolumeOpenResult OpenVolume(const std::string& driveName, bool writable) override;
  void Plan();
  // NT family, defragmenting: the hibernation file is given up once the
  // pass has identified the drive, and rebuilt by End.
  bool EmptyHiberfileIsOurs();
  Result<void> OpenForMoves(const std::string& drive);
  void ArmHiberfile(engine::EngineState& s, engine::VolumeBackend& inner);
  // The mover worker for the pass's large moves, over the volume opened for moves.
  ntfs::MoverChannel* MakeMover(const std::string& drive);
  // NT family, a pass that does not write: a hibernation file an earlier,
  // interrupted run gave up is switched on again at the end of the pass
  // (rebuilt by the machine's next start, since this pass writes nothing).
  void ArmHiberfileRestore(engine::EngineState& s);
  void FinishHiberfile();

  platform::Clock& clock_;
  platform::MessageBoxService* messages_;
  platform::Registry* registry_;
  DrivePath path_ = DrivePath::None;
  engine::PassServices services_;
  std::unique_ptr<platform::BlockDevice> device_;
  // Windows 9x.
  std::unique_ptr<fat::FatDefragSession> fat9x_;
  // NT family: FAT reader for a FAT volume, the NT state and control
  // operations for the moves (and the NTFS analysis).
  std::unique_ptr<fat::DeviceSectorReader> reader_;
  std::unique_ptr<fat::FatReaderBackend> fatReader_;
  ntfs::NtfsState ntfsState_;
  std::unique_ptr<platform::ntctl::NtVolumeControl> ntVolume_;
  std::unique_ptr<ntfs::NtfsVolumeBackend> ntfsBackend_;
  std::unique_ptr<ntfs::NtMovePhases> ntMoves_;
  std::unique_ptr<platform::Registry> moverMailbox_;  // when no registry was given
  std::unique_ptr<ntfs::MoverChannel> mover_;
  std::unique_ptr<FatPlanPhases> plan_;
  std::unique_ptr<ntfs::OpenNtfsVolumeBackend> openNtfsBackend_;
  platform::Registry* machineRegistry_ = nullptr;
  Infra* log_ = nullptr;
  bool machineRegistrySet_ = false;
  std::unique_ptr<HiberfileSession> hiber_;
  engine::EngineState* passState_ = nullptr;  // the state of the pass with hiber_
};

}  // namespace zarnix::system
