// The drive letters of a machine and what stands behind each: resolving a
// letter to its backing, opening an image drive's volume, telling what
// file system and label it carries.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/BlockDevice.h"
#include "platform/DriveTypeCode.h"
#include "platform/Result.h"
#include "platform/machine/Machine.h"
#include "platform/machine/VolumeAccess.h"
#include "platform/machine/VolumeProbe.h"

namespace zarnix::platform {

class DriveTable {
 public:
  // Both must outlive the table.
  DriveTable(const Machine& machine, VolumeAccess& access) : machine_(machine), access_(access) {}
  const Machine& GetMachine() const { return machine_; }

  // The Windows edition the machine claims.
  Edition GetEdition() const { return machine_.GetEdition(); }
  // Letters in use, in order (A, C, D, ...).
  std::vector<char> Letters() const;
  const DriveBacking* Backing(char letter) const { return machine_.Drive(letter); }
  // A: is the floppy slot of a PC (removable); every other drive is fixed.
  int DriveType(char letter) const;
  // The host folder behind a folder drive; nullopt for volume drives and
  // letters not in use.
  std::optional<std::filesystem::path> HostFolder(char letter) const;

  // Opens an image or device drive's volume. Fails for a folder drive, an
  // unknown letter (ENOENT), or whatever VolumeAccess refuses; the code
  // tells a volume held by another program (EBUSY) from one that cannot be
  // opened at all.
  Result<std::unique_ptr<BlockDevice>> OpenVolume(char letter, VolumeOpenOptions options);
  // File system and label of a volume drive (opened briefly, unlocked);
  // fails when the volume cannot be opened or holds no FAT or NTFS volume.
  Result<VolumeInfo> Probe(char letter);

 private:
  const Machine& machine_;
  VolumeAccess& access_;
};

}  // namespace zarnix::platform
