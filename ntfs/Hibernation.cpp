#include "ntfs/Hibernation.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "engine/MapModel.h"
#include "infra/Settings.h"
#include "ntfs/NtfsAnalysis.h"
#include "platform/ondisk/NtfsRecordLayout.h"
#include "platform/Clock.h"

namespace zarnix::ntfs {

namespace {

constexpr const char* kHiberfileName = "hiberfil.sys";
// STATUS_UNSUCCESSFUL, the answer when the request cannot be carried out;
// STATUS_DISK_FULL when the file cannot be given its room again.
constexpr std::uint32_t kStatusUnsuccessful = 0xC0000001u;
constexpr std::uint32_t kStatusDiskFull = 0xC000007Fu;

std::string DriveLetterOf(const std::string& root) { return root.empty() ? std::string() : root.substr(0, 1); }

void StoreHiberState(HiberServices& h, bool value) {
  if (h.Settings != nullptr) SaveSetting(*h.Settings, "HiberState", value);
}

// Waits ms milliseconds in quarter-second slices, keeping the window alive.
void WaitResponsive(engine::EngineState& s, std::uint32_t ms) {
  platform::Clock& clock = engine::ClockOf(s);
  for (std::uint32_t waited = 0; waited < ms; waited += 250) {
    clock.SleepMs(250);
    engine::UiOf(s).ServiceUi();
  }
}

}  // namespace

bool MachinePowerService::IsPwrHibernateAllowed() {
  const std::optional<platform::RegValue> v = reg_.GetValue(platform::RegRoot::LocalMachine, kPowerKey, "HibernateEnabled");
  // Only the low byte counts, as with the system call.
  return v && v->type == platform::RegType::Dword && (v->dword & 0xFFu) != 0;
}

std::uint32_t MachinePowerService::ReserveHiberFile(bool reserve) {
  using platform::RegRoot;
  using platform::RegValue;
  if (!IsPwrHibernateAllowed()) return kStatusUnsuccessful;
  if (!reserve && files_ != nullptr) {
    // Remembered for the rebuild: the size (an emptied file from an
    // interrupted run tells nothing) and the drive.
    const std::int64_t bytes = files_->Length(driveRoot_ + kHiberfileName);
    if (bytes > 0) {
      reg_.SetValue(RegRoot::LocalMachine, kPowerKey, "HiberFileBytes",
                    RegValue::Dword(static_cast<std::uint32_t>(std::min<std::int64_t>(bytes, 0xFFFFFFFFll))));
    }
    reg_.SetValue(RegRoot::LocalMachine, kPowerKey, "HiberFileDrive", RegValue::String(DriveLetterOf(driveRoot_)));
  }
  if (reg_.SetValue(RegRoot::LocalMachine, kPowerKey, "HiberFileReserved", RegValue::Dword(reserve ? 1u : 0u)) !=
      platform::kRegOk) {
    return kStatusUnsuccessful;
  }
  return reserve ? RebuildOnDrive() : 0;
}

std::uint32_t MachinePowerService::RebuildOnDrive() {
  using platform::RegRoot;
  if (files_ == nullptr) return 0;
  const std::optional<platform::RegValue> drive = reg_.GetValue(RegRoot::LocalMachine, kPowerKey, "HiberFileDrive");
  if (drive && drive->type == platform::RegType::String && !drive->text.empty() &&
      std::toupper(static_cast<unsigned char>(drive->text[0])) !=
          std::toupper(static_cast<unsigned char>(driveRoot_.empty() ? '?' : driveRoot_[0]))) {
    return 0;  // the file lives on another drive
  }
  const std::optional<platform::RegValue> size = reg_.GetValue(RegRoot::LocalMachine, kPowerKey, "HiberFileBytes");
  if (!size || size->type != platform::RegType::Dword || size->dword == 0) return 0;
  const std::string path = driveRoot_ + kHiberfileName;
  const std::int64_t have = files_->Length(path);
  // Only a missing or emptied file is rebuilt; one with content is left as
  // it stands.
  if (have > 0) return 0;
  if (have < 0 && files_->CreateEmpty(path) != 0) return kStatusUnsuccessful;
  const std::uint32_t code = files_->SetLength(path, size->dword);
  if (code == kErrDiskFull || code == kErrHandleDiskFull) return kStatusDiskFull;
  return code == 0 ? 0 : kStatusUnsuccessful;
}

void RemoveHiberfile(engine::EngineState& s, HiberServices& h) {
  if (h.Power == nullptr || h.Files == nullptr) return;
  if (!h.Power->IsPwrHibernateAllowed()) return;
  const std::string path = s.DriveRoot + kHiberfileName;
  if (h.Files->Length(path) < 0) return;
  if (h.Power->ReserveHiberFile(false) != 0) return;
  s.HiberState = true;
  StoreHiberState(h, true);
  // The power manager lets go of the file asynchronously; NTFS under XP
  // releases it at once.
  if (!(s.IsNtfs && s.IsWinXP)) {
    engine::UiOf(s).SetProgressPhase("Deleting hiberfile", "", "");
    WaitResponsive(s, 7000);
  }
  engine::UiOf(s).ServiceUi();
  // Emptied in place: the file stays, with no clusters.
  h.Files->CreateEmpty(path);
}

void RebuildHiberfile(engine::EngineState& s, HiberServices& h, bool afterPass) {
  const ErrorState saved = s.Errors;
  s.Errors.CancelRequested = false;
  s.Errors.ErrorOccurred = false;
  if (s.HiberState) {
    s.HiberState = false;
    StoreHiberState(h, false);
    engine::UiOf(s).SetProgressPhase("Rebuilding hiberfile", "", "");
    const bool reserved = h.Power != nullptr && h.Power->ReserveHiberFile(true) == 0;
    if (reserved && afterPass && h.FindHiberfileRuns) {
      engine::UiOf(s).ServiceUi();
      engine::RunList runs;
      // On FAT the file appears a little later: look up to 16 times.
      const int tries = s.IsNtfs ? 1 : 16;
      bool found = false;
      for (int t = 0; t < tries && !found; ++t) {
        if (t > 0) {
          s.Errors.CancelRequested = false;
          s.DriveWritten = false;
          engine::ClockOf(s).SleepMs(1000);
        }
        found = h.FindHiberfileRuns(runs) && runs.Count() > 0 && runs.Starts[0] != 0;
      }
      const std::int32_t i = s.HiberfileIndex;
      if (found && i > 0 && i <= s.FileTableCount && static_cast<std::size_t>(i) < s.FileTable.size()) {
        engine::FileEntry& e = s.File(i);
        e.FirstCluster = runs.Starts[0];
        e.SizeSectors = static_cast<std::int32_t>(
            std::min<std::int64_t>(runs.TotalClusters() * s.SectorsPerCluster, engine::kMaxInt32));
        if (runs.Count() > 1) e.Flags |= engine::Fragmented;
        engine::ListFile(s, s.DriveRoot + "hiberfil.sys", i, '1');
      }
      if (found) engine::ShowRuns(s, runs, engine::CellKind::Fixed);
    }
  }
  if (s.Errors.ErrorOccurred) ErrTrap(s.Errors, "RHS", 0);
  s.Errors = saved;
}

bool FindHiberfileOnNtfs(engine::EngineState& s, NtfsState& n, engine::RunList& runs) {
  runs.Clear();
  std::int64_t record = static_cast<std::int64_t>(ondisk::ntfs::kRootRecord);
  if (!ScanMft(s, n, "hiberfil.sys", record)) return false;
  const std::int32_t i = s.HiberfileIndex;
  if (i > 0 && static_cast<std::size_t>(i) < s.FileRecordNumbers.size()) {
    s.FileRecordNumbers[static_cast<std::size_t>(i)] = record;
  }
  runs = s.Runs;
  return runs.Count() > 0;
}

}  // namespace zarnix::ntfs
