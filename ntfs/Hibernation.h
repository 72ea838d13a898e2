// Giving up the hibernation file before a defragmentation and having it
// rebuilt afterwards, through the machine's power management. The flag
// HiberState (also a stored setting) says that this program switched the
// file off and must switch it on again, even after an interrupted run.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/EngineState.h"
#include "ntfs/NtfsState.h"
#include "platform/Registry.h"
#include "platform/files/DriveFiles.h"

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

inline constexpr const char* kPowerKey = "System\\CurrentControlSet\\Control\\Power";

// Power management as the machine folder keeps it: hibernation is allowed
// when HKLM kPowerKey "HibernateEnabled" is a non-zero DWORD (not allowed
// when the value is missing); the reservation is recorded in
// "HiberFileReserved" for the machine's start-up to act on.
class MachinePowerService final : public PowerService {
 public:
  explicit MachinePowerService(platform::Registry& reg) : reg_(reg) {}
  bool IsPwrHibernateAllowed() override;
  std::uint32_t ReserveHiberFile(bool reserve) override;

 private:
  platform::Registry& reg_;
};

struct HiberServices {
  PowerService* Power = nullptr;
  platform::files::DriveFiles* Files = nullptr;  // the drive being defragmented
  Infra* Settings = nullptr;                      // stores "HiberState"; nullptr: not stored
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
