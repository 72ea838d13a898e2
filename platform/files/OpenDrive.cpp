#include "platform/files/OpenDrive.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files/fat/FatDriveFiles.h"
#include "platform/files/host/HostDriveFiles.h"
#include "platform/files/ntfs/NtfsDriveFiles.h"
#include "platform/ondisk/NtfsBootLayout.h"

namespace zarnix::platform::files {

std::unique_ptr<DriveFiles> OpenVolumeFiles(std::unique_ptr<BlockDevice> device, const DriveOpenOptions& options,
                                            FileStatus& status, std::string& reason) {
  namespace nb = ondisk::ntfs::boot;
  std::vector<std::uint8_t> sector(nb::kSize);
  if (device->SizeBytes() < sector.size()) {
    status = EINVAL;
    reason = "volume too small";
    return nullptr;
  }
  if ((status = device->ReadAt(0, sector)) != 0) {
    reason = "boot sector unreadable";
    return nullptr;
  }
  if (nb::OemId::GetString(sector) == nb::kOemId) {
    NtfsDriveOptions o;
    o.gate = options.gate;
    o.readOnly = !options.writable;
    return OpenNtfsDrive(std::move(device), o, status, reason);
  }
  FatDriveOptions o;
  o.gate = options.gate;
  o.clock = options.clock;
  auto drive = OpenFatDrive(std::move(device), o, status, reason);
  if (!drive && status == EINVAL) reason = "neither a FAT nor an NTFS volume (" + reason + ")";
  return drive;
}

std::unique_ptr<DriveFiles> OpenImageFiles(const std::filesystem::path& path, FileRange range,
                                           const DriveOpenOptions& options, FileStatus& status, std::string& reason) {
  int err = 0;
  auto device = FileBlockDevice::Open(path, options.writable, range, err);
  if (!device) {
    status = err;
    reason = path.string() + ": " + std::strerror(err);
    return nullptr;
  }
  return OpenVolumeFiles(std::move(device), options, status, reason);
}

std::unique_ptr<DriveFiles> OpenDriveFiles(VolumeAccess& volumes, const DriveBacking& backing,
                                           const DriveOpenOptions& options, FileStatus& status, std::string& reason) {
  if (backing.kind == BackingKind::HostFolder) {
    auto drive = OpenHostDrive(backing.hostPath, status);
    if (!drive) reason = backing.hostPath.string() + ": " + std::strerror(status);
    return drive;
  }
  VolumeOpenOptions open;
  open.writable = options.writable;
  int err = 0;
  auto device = volumes.Open(backing, open, reason, err);
  if (!device) {
    status = err != 0 ? err : EIO;
    return nullptr;
  }
  return OpenVolumeFiles(std::move(device), options, status, reason);
}

}  // namespace zarnix::platform::files
