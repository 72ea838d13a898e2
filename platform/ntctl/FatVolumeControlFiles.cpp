// File operations by path on a FAT volume opened for the control
// operations. They are done by the platform's FAT file service, opened over
// the same device under the volume's lock for each operation and working on
// this volume's own copy of the allocation table, so the bitmap and the
// moves see the new allocation at once. The file
// service claims and fills new clusters before anything points at them, and
// zero-fills growth, so a grown file never shows what its clusters held
// before.
#include <cerrno>

#include "platform/files/fat/FatDriveFiles.h"
#include "platform/ntctl/FatVolumeControl.h"

namespace zarnix::platform::ntctl {
namespace {

NtStatus FromFileStatus(int e) {
  switch (e) {
    case 0: return kOk;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case ENOSPC: return kErrDiskFull;
    case EROFS: return kErrWriteProtect;
    case EISDIR:
    case EACCES:
    case EPERM:
    case EEXIST: return kErrAccessDenied;
    case EINVAL:
    case EFBIG:
    case ENAMETOOLONG: return kErrInvalidParameter;
    case ENOMEM: return kErrNotEnoughMemory;
    default: return kErrIoDevice;
  }
}

}  // namespace

// Runs work on a file service over this volume's device and this volume's
// own table; the caller holds the lock. The table is checked against the
// volume first (read again only when another program changed it); the
// service's changes then keep it current, so nothing is read afterwards.
template <typename Work>
static NtStatus WithFileService(BlockDevice& device, files::fat::FatTable& fat, bool& unsynced, Work&& work) {
  files::FatDriveOptions options;
  options.table = &fat;
  // These operations stand for the NT family's file system.
  options.growAfterFileEnd = true;
  auto drive = files::OpenFatDrive(device, options);
  if (!drive) return FromFileStatus(drive.error().code);
  const files::FileStatus st = work(**drive);
  unsynced = true;
  return FromFileStatus(st);
}

NtStatus FatVolumeControl::FileLength(std::string_view path, std::int64_t& bytes) {
  std::lock_guard lock(mutex_);
  bytes = 0;
  if (NtStatus st = ReloadIfOthersWrote(); st != kOk) return st;
  return WithFileService(device_, fat_, unsynced_, [&](files::DriveFiles& d) -> files::FileStatus {
    files::FileInfo info;
    if (files::FileStatus st = d.Stat(path, info)) return st;
    if (info.isFolder) return EISDIR;
    bytes = static_cast<std::int64_t>(info.size);
    return 0;
  });
}

NtStatus FatVolumeControl::FileCreateEmpty(std::string_view path) {
  std::lock_guard lock(mutex_);
  if (!writable_) return kErrWriteProtect;
  ++ownChanges_;
  if (NtStatus st = EndGroup(); st != kOk) return st;
  // The file service writes without knowing of a move still waiting for
  // its barrier; settle it first.
  if (NtStatus st = Settle(); st != kOk) return st;
  if (NtStatus st = ReloadIfOthersWrote(); st != kOk) return st;
  return WithFileService(device_, fat_, unsynced_, [&](files::DriveFiles& d) -> files::FileStatus {
    files::FileInfo info;
    if (d.Stat(path, info) == 0) {
      if (info.isFolder) return EISDIR;
      // Read-only would refuse the truncation; the other bits go too.
      if (files::FileStatus st = d.SetAttributes(path, info.attributes & files::kAttrArchive)) return st;
    }
    // Creating fails with "not found" only for a folder on the way.
    const files::FileStatus st = d.Create(path, false);
    return st == ENOENT ? ENOTDIR : st;
  });
}

NtStatus FatVolumeControl::FileSetLength(std::string_view path, std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  if (!writable_) return kErrWriteProtect;
  if (bytes < 0) return kErrInvalidParameter;
  ++ownChanges_;
  if (NtStatus st = JoinOrEndGroup(path); st != kOk) return st;
  // The file service writes without knowing of a move still waiting for
  // its barrier; settle it first.
  if (NtStatus st = Settle(); st != kOk) return st;
  if (NtStatus st = ReloadIfOthersWrote(); st != kOk) return st;
  return WithFileService(device_, fat_, unsynced_, [&](files::DriveFiles& d) -> files::FileStatus {
    return d.Truncate(path, static_cast<std::uint64_t>(bytes));
  });
}

NtStatus FatVolumeControl::FileWrite(std::string_view path, std::int64_t offset, std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  if (!writable_) return kErrWriteProtect;
  if (offset < 0) return kErrInvalidParameter;
  ++ownChanges_;
  if (NtStatus st = JoinOrEndGroup(path); st != kOk) return st;
  // The file service writes without knowing of a move still waiting for
  // its barrier; settle it first.
  if (NtStatus st = Settle(); st != kOk) return st;
  if (NtStatus st = ReloadIfOthersWrote(); st != kOk) return st;
  return WithFileService(device_, fat_, unsynced_, [&](files::DriveFiles& d) -> files::FileStatus {
    return d.Write(path, static_cast<std::uint64_t>(offset), data);
  });
}

NtStatus FatVolumeControl::FileDelete(std::string_view path) {
  std::lock_guard lock(mutex_);
  if (!writable_) return kErrWriteProtect;
  ++ownChanges_;
  if (NtStatus st = EndGroup(); st != kOk) return st;
  // The file service writes without knowing of a move still waiting for
  // its barrier; settle it first.
  if (NtStatus st = Settle(); st != kOk) return st;
  if (NtStatus st = ReloadIfOthersWrote(); st != kOk) return st;
  return WithFileService(device_, fat_, unsynced_, [&](files::DriveFiles& d) -> files::FileStatus { return d.Delete(path); });
}

}  // namespace zarnix::platform::ntctl
