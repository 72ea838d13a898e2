// Giving up the hibernation file before a defragmentation and having it
// rebuilt afterwards, through the machine's power management. The flag
// HiberState (also a stored setting) says that this program switched the
// file off and must switch it on again, even after an interrupted run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/EngineState.h"
#include "ntfs/NtfsState.h"
#include "platform/Registry.h"
#include "platform/boot/HiberfileAtStartup.h"
#include "ntfs/NtMoverPlacedFile.h"

namespace zarnix {
struct Infra;
}

namespace zarnix::ntfs {

// The power management of the machine (IsPwrHibernateAllowed and the
// SystemReserveHiberFile request of CallNtPowerInformation).
class PowerService {
 public:
  virtual ~PowerService() = default;
  virtual bool IsPwrHibernateAllowed() = 0;
  // 0 on success, otherwise an NT status.
  virtual std::uint32_t ReserveHiberFile(bool reserve) = 0;
};

inline constexpr const char* kPowerKey = platform::kPowerKey;

// Power management as the machine folder keeps it. Hibernation is allowed
// when HKLM kPowerKey "HibernateEnabled" is a non-zero DWORD (not allowed
// when the value is missing); "HiberFileReserved" records the reservation.
//
// The machine's power manager keeps the hibernation file itself, as the
// system's does: on release it notes the file's size ("HiberFileBytes") and
// its drive ("HiberFileDrive"); on a new reservation it rebuilds the file at
// once to that size (zero-filled, so the volume does not look hibernated)
// on the drive attached by the pass that has it open. Without an attached
// drive (a reservation from the start-up handling), or when the rebuild
// fails, only the reservation is recorded: the machine's next start
// (platform/boot/HiberfileAtStartup.h) rebuilds the file.
class MachinePowerService final : public PowerService {
 public:
  explicit MachinePowerService(platform::Registry& reg) : reg_(reg) {}
  // The open drive the file lives on ("E:\\"), through the pass's own
  // volume; nullptr detaches it.
  void AttachDrive(PlacedFileHost* files, const std::string& driveRoot) {
    files_ = files;
    driveRoot_ = driveRoot;
  }
  bool IsPwrHibernateAllowed() override;
  std::uint32_t ReserveHiberFile(bool reserve) override;

 private:
  std::uint32_t RebuildOnDrive();

  platform::Registry& reg_;
  PlacedFileHost* files_ = nullptr;
  std::string driveRoot_;
};

struct HiberServices {
  PowerService* Power = nullptr;
  // The drive being defragmented: the pass's own open volume
  // (VolumeFileHost), so no second mount of the image is ever made.
  PlacedFileHost* Files = nullptr;
  Infra* Settings = nullptr;  // stores "HiberState"; nullptr: not stored
  // Finds the rebuilt file's runs (NTFS: a lookup in the root folder);
  // empty: the file is not looked up.
  std::function<bool(engine::RunList&)> FindHiberfileRuns;
};

// Before a defragmenting pass: releases the hibernation file and leaves it
// empty, when hibernation is allowed and the file exists.
void RemoveHiberfile(engine::EngineState& s, HiberServices& h);
// After a pass (afterPass true) or at start-up: switches the file on again
// when this program switched it off. The error state of the pass comes
// back unchanged whatever happens here (tag "RHS").
void RebuildHiberfile(engine::EngineState& s, HiberServices& h, bool afterPass);

// The NTFS lookup for HiberServices::FindHiberfileRuns: "hiberfil.sys" in
// the root folder's record; its record number goes to the entry of
// HiberfileIndex when that is set. The volume must be open in n.
bool FindHiberfileOnNtfs(engine::EngineState& s, NtfsState& n, engine::RunList& runs);

}  // namespace zarnix::ntfs
