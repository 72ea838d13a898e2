#include "platform/boot/HiberfileAtStartup.h"

#include <cctype>
#include <ostream>

#include "platform/machine/DriveTable.h"
#include "platform/machine/VolumeAccess.h"
#include "platform/machine/VolumeProbe.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "platform/ntctl/NtfsVolumeControl.h"

namespace zarnix::platform {
namespace {

constexpr const char* kHiberfilePath = "\\hiberfil.sys";

std::optional<std::uint32_t> Dword(Registry& reg, const char* name) {
  const std::optional<RegValue> v = reg.GetValue(RegRoot::LocalMachine, kPowerKey, name);
  if (!v || v->type != RegType::Dword) return std::nullopt;
  return v->dword;
}

// The writable volume of the drive. libntfs-3g takes a hiberfil.sys
// shorter than its header for a hibernated system; an empty one holds no
// hibernated system (it is what the program leaves when it gives the file
// up), so for that one file the check is skipped.
ntctl::NtVolumeOpenResult OpenWritable(BlockDevice& device) {
  ntctl::NtVolumeOpenResult opened = ntctl::OpenNtVolume(device, true);
  if (opened.Volume) return opened;
  if (opened.Status != ntctl::kErrVolumeDirty || ProbeVolume(device).kind != VolumeKind::Ntfs) return opened;
  {
    ntctl::NtVolumeOpenResult reader = ntctl::OpenNtVolume(device, false);
    std::int64_t bytes = -1;
    if (!reader.Volume || reader.Volume->FileLength(kHiberfilePath, bytes) != ntctl::kOk || bytes != 0) return opened;
  }
  return ntctl::NtfsVolumeControl::Mount(device, true, true);
}

}  // namespace

bool RebuildReservedHiberfile(const Machine& machine, Registry& registry, const HostDevicePaths& hostPaths,
                              std::ostream& out) {
  const std::optional<std::uint32_t> enabled = Dword(registry, "HibernateEnabled");
  const std::optional<std::uint32_t> reserved = Dword(registry, "HiberFileReserved");
  const std::optional<std::uint32_t> size = Dword(registry, "HiberFileBytes");
  const std::optional<RegValue> drive = registry.GetValue(RegRoot::LocalMachine, kPowerKey, "HiberFileDrive");
  if (!enabled || (*enabled & 0xFFu) == 0 || !reserved || *reserved == 0 || !size || *size == 0 || !drive ||
      drive->type != RegType::String || drive->text.size() != 1) {
    return true;  // nothing reserved that this start-up must build
  }
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive->text[0])));
  const std::string where = std::string(1, letter) + ":";
  VolumeAccess access(hostPaths);
  DriveTable table(machine, access);
  auto opened = table.OpenVolume(letter, VolumeOpenOptions{true, true});
  if (!opened) {
    out << "Hibernation file: " << where << " not available: " << opened.error().message << "\n";
    return false;
  }
  std::unique_ptr<BlockDevice> device = opened.release_value();
  {
    // A file with content is the system's own: nothing to do, and no reason
    // to ask for the volume for writing (it may well be hibernated).
    ntctl::NtVolumeOpenResult reader = ntctl::OpenNtVolume(*device, false);
    std::int64_t bytes = -1;
    if (reader.Volume && reader.Volume->FileLength(kHiberfilePath, bytes) == ntctl::kOk && bytes > 0) return true;
  }
  ntctl::NtVolumeOpenResult writable = OpenWritable(*device);
  if (!writable.Volume) {
    out << "Hibernation file: " << where << " cannot be written: " << writable.Message << "\n";
    return false;
  }
  std::unique_ptr<ntctl::NtVolumeControl>& volume = writable.Volume;
  std::int64_t have = -1;
  if (volume->FileLength(kHiberfilePath, have) != ntctl::kOk) have = -1;
  // Only a missing or emptied file is rebuilt; one of any other size is the
  // system's own and stays as it is.
  if (have > 0) return true;
  if (have < 0 && volume->FileCreateEmpty(kHiberfilePath) != ntctl::kOk) {
    out << "Hibernation file: cannot be created on " << where << "\n";
    return false;
  }
  const ntctl::NtStatus st = volume->FileSetLength(kHiberfilePath, *size);
  if (st != ntctl::kOk || volume->Flush() != ntctl::kOk) {
    out << "Hibernation file: cannot be rebuilt on " << where << (st == ntctl::kErrDiskFull ? " (disk full)" : "")
        << "\n";
    return false;
  }
  out << "Hibernation file: rebuilt on " << where << " (" << *size << " bytes)\n";
  return true;
}

}  // namespace zarnix::platform
