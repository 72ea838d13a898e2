#include "platform/files/OpenDrive.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files/fat/FatDriveFiles.h"
#include "platform/files/host/HostDriveFiles.h"
#include "platform/files/ntfs/NtfsDriveFiles.h"
#include "platform/ondisk/NtfsBootLayout.h"

namespace zarnix::platform::files {

OpenedDriveFiles OpenVolumeFiles(std::unique_ptr<BlockDevice> device, const DriveOpenOptions& options) {
  namespace nb = ondisk::ntfs::boot;
  std::vector<std::uint8_t> sector(nb::kSize);
  if (device->SizeBytes() < sector.size()) return Error::WithCode(EINVAL, "volume too small");
  if (const FileStatus status = device->ReadAt(0, sector); status != 0) {
    return Error::WithCode(status, "boot sector unreadable");
  }
  if (nb::OemId::GetString(sector) == nb::kOemId) {
    NtfsDriveOptions o;
    o.gate = options.gate;
    o.readOnly = !options.writable;
    return OpenNtfsDrive(std::move(device), o);
  }
  FatDriveOptions o;
  o.gate = options.gate;
  o.clock = options.clock;
  auto drive = OpenFatDrive(std::move(device), o);
  if (!drive && drive.error().code == EINVAL) {
    return Error::WithCode(EINVAL, "neither a FAT nor an NTFS volume (" + drive.error().message + ")");
  }
  return drive;
}

OpenedDriveFiles OpenImageFiles(const std::filesystem::path& path, FileRange range, const DriveOpenOptions& options) {
  int err = 0;
  auto device = FileBlockDevice::Open(path, options.writable, range, err);
  if (!device) return Error::WithCode(err ? err : EIO, path.string() + ": " + std::strerror(err));
  return OpenVolumeFiles(std::move(device), options);
}

OpenedDriveFiles OpenDriveFiles(VolumeAccess& volumes, const DriveBacking& backing, const DriveOpenOptions& options) {
  if (backing.kind == BackingKind::HostFolder) {
    FileStatus status = 0;
    auto drive = OpenHostDrive(backing.hostPath, status);
    if (!drive) {
      return Error::WithCode(status ? status : EIO, backing.hostPath.string() + ": " + std::strerror(status));
    }
    return drive;
  }
  VolumeOpenOptions open;
  open.writable = options.writable;
  std::unique_ptr<BlockDevice> device = TRY(volumes.Open(backing, open));
  return OpenVolumeFiles(std::move(device), options);
}

}  // namespace zarnix::platform::files
