/*
 * Emulates the Windows 9x VWIN32 device over attached block devices, keyed by zero-based drive
 * number. DeviceIoControl maps a handle to the process that opened it. It then dispatches on the
 * control code to the IOCTL, reset or absolute-sector paths, and reports any DOS error in the low
 * 16 bits of EAX with carry set. Each Drive tracks a lock level and owner, access flags and writes
 * queued on behalf of other programs. Those writes run only while the lock state lets others
 * write, either when queued or after an Unlock, and they mark the drive as written.
 */
#include "platform/vwin32/EmulatedVwin32.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/ondisk/FatLayout.h"

namespace zarnix::platform::vwin32 {

namespace {

constexpr std::uint32_t kLow16 = 0xFFFF;

bool IsSaneSectorSize(std::uint32_t n) { return n == 512 || n == 1024 || n == 2048 || n == 4096; }

// IoStatus is read as an errno code with 0 for success, as every caller here treats it.
std::uint32_t ReadErrorCode(IoStatus status) {
  return status == EINVAL ? kErrSectorNotFound : kErrReadFault;
}

std::uint32_t WriteErrorCode(IoStatus status) {
  if (status == EINVAL) return kErrSectorNotFound;
  // Read-only style failures become the DOS write-protect error, so a caller can tell them from a
  // general write fault.
  if (status == EROFS || status == EACCES || status == EPERM) return kErrWriteProtect;
  return kErrWriteFault;
}

}  // namespace

// Attaching to a drive number already in use replaces that drive's state, dropping its lock,
// flags, open files and queued writes.
void EmulatedVwin32::AttachDrive(std::uint32_t drive, BlockDevice& device) {
  Drive d;
  d.device = &device;
  // The sector size comes from the boot sector when it has a sane one;
  // images that are not FAT volumes are served in 512-byte sectors.
  std::array<std::uint8_t, 512> boot{};
  // A nonzero status from reading the boot sector leaves the default sector size.
  if (device.ReadAt(0, boot) == 0) {
    const std::uint32_t bps = ondisk::fat::boot::BytesPerSector::Get(boot);
    if (IsSaneSectorSize(bps)) d.bytesPerSector = bps;
  }
  drives_[drive] = std::move(d);
}

void EmulatedVwin32::SetOpenFiles(std::uint32_t drive, std::vector<OpenFileRecord> files) {
  // Does nothing for a drive that was never attached.
  if (Drive* d = DriveAt(drive)) d->openFiles = std::move(files);
}

void EmulatedVwin32::SetSwapFile(std::string path, std::uint32_t sizeBytes) {
  swapPath_ = std::move(path);
  swapBytes_ = sizeBytes;
}

void EmulatedVwin32::QueueOtherProgramWrite(std::uint32_t drive, OtherProgramWrite write) {
  // A write for an unattached drive is dropped. Otherwise it runs at once if the lock state
  // allows, or waits in pending until an Unlock lets it run.
  Drive* d = DriveAt(drive);
  if (!d) return;
  d->pending.push_back(std::move(write));
  RunPendingWrites(*d);
}

void EmulatedVwin32::NoteFileMapping(std::uint32_t drive) {
  if (Drive* d = DriveAt(drive)) d->accessFlags |= kAccessFileMapping;
}

std::int32_t EmulatedVwin32::LockLevel(std::uint32_t drive) const {
  auto it = drives_.find(drive);
  return it == drives_.end() ? kNoLock : it->second.level;
}

std::size_t EmulatedVwin32::PendingOtherWrites(std::uint32_t drive) const {
  auto it = drives_.find(drive);
  return it == drives_.end() ? 0 : it->second.pending.size();
}

std::int32_t EmulatedVwin32::OpenDevice(std::uint32_t processId) {
  // The handle only records which process later calls act for; closing it just forgets that
  // mapping.
  const std::int32_t h = nextHandle_++;
  handles_[h] = processId;
  return h;
}

void EmulatedVwin32::CloseDevice(std::int32_t handle) { handles_.erase(handle); }

EmulatedVwin32::Drive* EmulatedVwin32::DriveAt(std::uint32_t drive) {
  auto it = drives_.find(drive);
  return it == drives_.end() ? nullptr : &it->second;
}

bool EmulatedVwin32::OthersMayWriteNow(const Drive& d) const {
  // Level 1 taken with permission bit 0 set is the only lock under which other programs may still
  // write. Levels 0, 2, 3 and level 1 without that bit hold them off.
  return d.level == kNoLock || (d.level == 1 && d.othersMayWrite);
}

void EmulatedVwin32::RunPendingWrites(Drive& d) {
  if (!OthersMayWriteNow(d) || d.pending.empty()) return;
  std::vector<OtherProgramWrite> now;
  // The queue is swapped out first, so the loop never walks a vector that a running write could
  // extend.
  now.swap(d.pending);
  for (auto& write : now) write();
  d.accessFlags |= kAccessWritten;
}

bool EmulatedVwin32::DeviceIoControl(std::int32_t handle, std::uint32_t controlCode,
                                     DiocRegisters& regs) {
  // onCall sees every call before any check, including calls on unknown handles and with unknown
  // codes.
  if (onCall) onCall(controlCode, regs);
  auto h = handles_.find(handle);
  // An unknown handle or control code returns false without touching EAX or carry. DOS errors
  // instead return true with carry set.
  if (h == handles_.end()) return false;
  const std::uint32_t process = h->second;
  std::uint32_t error = 0;
  switch (controlCode) {
    case kDiocDosIoctl: {
      const std::uint32_t function = regs.reg_EAX & kLow16;
      if (function == kGenericIoctl) {
        error = GenericIoctl(process, regs);
      } else if (function == kResetDrive) {
        error = ResetDrive(regs);
      } else {
        error = kErrInvalidFunction;
      }
      break;
    }
    case kDiocDosDriveInfo:
      // The 7305h packet form needs ECX = FFFFFFFFh and a 1-based drive in DL. DL 0 is refused,
      // and DL 3 becomes drive index 2.
      if ((regs.reg_EAX & kLow16) != kExtAbsDiskReadWrite || regs.reg_ECX != 0xFFFFFFFFu ||
          (regs.reg_EDX & 0xFF) == 0) {
        error = kErrInvalidParameter;
      } else {
        error = AbsoluteIo(process, (regs.reg_EDX & 0xFF) - 1, regs.reg_EBX,
                           (regs.reg_ESI & kWriteFlag) != 0);
      }
      break;
    case kDiocDosInt25:
    case kDiocDosInt26:
      // Int 25h and 26h take a 0-based drive in AL, and CX = FFFFh selects the packet form.
      if ((regs.reg_ECX & kLow16) != 0xFFFF) {
        error = kErrInvalidParameter;
      } else {
        error = AbsoluteIo(process, regs.reg_EAX & 0xFF, regs.reg_EBX, controlCode == kDiocDosInt26);
      }
      break;
    default:
      return false;
  }
  if (error != 0) {
    // Only the low word of EAX is replaced: EAX 0x12340000 with error 5 becomes 0x12340005.
    // Success clears any carry the caller left set.
    regs.reg_EAX = (regs.reg_EAX & ~kLow16) | error;
    regs.reg_Flags |= kCarryFlag;
  } else {
    regs.reg_Flags &= ~kCarryFlag;
  }
  return true;
}

std::uint32_t EmulatedVwin32::GenericIoctl(std::uint32_t process, DiocRegisters& regs) {
  const std::uint32_t minor = regs.reg_ECX & kLow16;
  // The swap-file lookup takes no drive, so it is answered before BL is checked. For the other
  // minors, BL is the 1-based drive and BH the lock level.
  if (minor == kFindSwapFile) return FindSwapFile(regs);
  const std::uint32_t driveNumber = regs.reg_EBX & 0xFF;  // 1-based
  if (driveNumber == 0) return kErrInvalidDrive;
  Drive* d = DriveAt(driveNumber - 1);
  if (!d) return kErrInvalidDrive;
  const std::uint32_t level = (regs.reg_EBX >> 8) & 0xFF;
  switch (minor) {
    case kGetLockState:
      // No lock reads as FFFFh, any other state as the level number.
      regs.reg_EAX = (regs.reg_EAX & ~kLow16) |
                     (d->level == kNoLock ? 0xFFFFu : static_cast<std::uint32_t>(d->level));
      return 0;
    case kLockVolume:
      return Lock(process, *d, level, regs.reg_EDX & kLow16);
    case kUnlockVolume:
      return Unlock(process, *d, level);
    case kGetLockFlags:
      // Only the holder of the top lock may read (and so clear) the flags.
      if (d->owner != process || (d->level != 3 && d->level != 0)) return kErrAccessDenied;
      regs.reg_EAX = (regs.reg_EAX & ~kLow16) | (d->accessFlags & kLow16);
      // Reading clears the flags, so the next read reports only what happened since.
      d->accessFlags = 0;
      return 0;
    case kEnumOpenFiles:
      return EnumOpenFile(*d, regs);
    default:
      return kErrInvalidFunction;
  }
}

std::uint32_t EmulatedVwin32::Lock(std::uint32_t process, Drive& d, std::uint32_t level,
                                   std::uint32_t permissions) {
  // Levels 0 and 1 are taken only on an unlocked drive. Levels 2 and 3 are taken one step at a
  // time by the same owner, so reaching 3 takes 1, 2, 3 in order, and level 0 cannot be raised.
  switch (level) {
    case 0:
    case 1:
      if (d.level != kNoLock) return kErrAccessDenied;
      d.level = static_cast<std::int32_t>(level);
      d.owner = process;
      d.othersMayWrite = level == 1 && (permissions & 1) != 0;
      // A fresh lock starts with clean access flags: only what happens
      // while it is held is reported to its owner.
      d.accessFlags = 0;
      return 0;
    case 2:
    case 3:
      if (d.level != static_cast<std::int32_t>(level) - 1 || d.owner != process) return kErrAccessDenied;
      d.level = static_cast<std::int32_t>(level);
      return 0;
    default:
      return kErrInvalidParameter;
  }
}

std::uint32_t EmulatedVwin32::Unlock(std::uint32_t process, Drive& d, std::uint32_t level) {
  if (level > 3) return kErrInvalidParameter;
  if (d.level != static_cast<std::int32_t>(level) || d.owner != process) return kErrAccessDenied;
  // Steps down one level: 3 to 2 and 2 to 1, while 1 or 0 goes to no lock and clears the owner.
  // Queued writes then run if the new state lets others write.
  d.level = level >= 2 ? static_cast<std::int32_t>(level) - 1 : kNoLock;
  if (d.level == kNoLock) d.owner = 0;
  RunPendingWrites(d);
  return 0;
}

std::uint32_t EmulatedVwin32::EnumOpenFile(Drive& d, DiocRegisters& regs) {
  const std::uint32_t index = regs.reg_ESI;
  // ESI is the entry index; an index past the list answers kErrNoMoreFiles.
  if (index >= d.openFiles.size()) return kErrNoMoreFiles;
  std::span<std::uint8_t> out = memory_.Resolve(regs.reg_EDX, kPathBufferBytes);
  // An empty span from Resolve is treated as a bad buffer address.
  if (out.empty()) return kErrInvalidParameter;
  const OpenFileRecord& f = d.openFiles[index];
  // The buffer is zeroed and at most 254 bytes are copied, so the path always ends in a NUL; a
  // longer path is cut.
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  const std::size_t n = std::min<std::size_t>(f.path.size(), kPathBufferBytes - 1);
  std::memcpy(out.data(), f.path.data(), n);
  regs.reg_EAX = (regs.reg_EAX & ~kLow16) | f.openMode;
  regs.reg_ECX = (regs.reg_ECX & ~kLow16) | f.fileType;
  return 0;
}

std::uint32_t EmulatedVwin32::FindSwapFile(DiocRegisters& regs) {
  if (swapPath_.empty()) return kErrNoMoreFiles;
  std::span<std::uint8_t> out = memory_.Resolve(regs.reg_EDX, kPathBufferBytes);
  if (out.empty()) return kErrInvalidParameter;
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  const std::size_t n = std::min<std::size_t>(swapPath_.size(), kPathBufferBytes - 1);
  std::memcpy(out.data(), swapPath_.data(), n);
  // The size is split across two registers: 0x00123456 bytes gives BX 0x3456 and CX 0x0012.
  regs.reg_EBX = swapBytes_ & kLow16;
  regs.reg_ECX = swapBytes_ >> 16;
  return 0;
}

std::uint32_t EmulatedVwin32::ResetDrive(DiocRegisters& regs) {
  const std::uint32_t driveNumber = regs.reg_EDX & 0xFF;
  if (driveNumber == 0) return kErrInvalidDrive;
  Drive* d = DriveAt(driveNumber - 1);
  if (!d) return kErrInvalidDrive;
  // A Sync status of 0 is success; anything else is reported as a write fault.
  return d->device->Sync() == 0 ? 0 : kErrWriteFault;
}

std::uint32_t EmulatedVwin32::AbsoluteIo(std::uint32_t process, std::uint32_t drive,
                                         std::uint32_t packetAddress, bool write) {
  Drive* d = DriveAt(drive);
  if (!d) return kErrInvalidDrive;
  std::span<std::uint8_t> packet = memory_.Resolve(packetAddress, diskio::kSize);
  if (packet.empty()) return kErrInvalidParameter;
  const std::uint64_t start = diskio::StartSector::Get(packet);
  const std::uint64_t count = diskio::SectorCount::Get(packet);
  // Offsets are in the drive's sector size: start 10 and count 8 at 512 bytes cover 4096 bytes
  // from byte 5120. The 64-bit math keeps count times size from wrapping.
  const std::uint64_t bytes = count * d->bytesPerSector;
  std::span<std::uint8_t> buffer = memory_.Resolve(diskio::BufferAddress::Get(packet), bytes);
  // A zero-sector request is allowed even when the buffer address does not resolve.
  if (buffer.empty() && bytes != 0) return kErrInvalidParameter;
  // Levels 3 and 0 are the exclusive levels: only their owner may write, and only they keep other
  // processes from reading.
  const bool heldByCaller = d->owner == process && (d->level == 3 || d->level == 0);
  if (write) {
    if (!heldByCaller) return kErrAccessDenied;
    if (!d->device->IsWritable()) return kErrWriteProtect;
    const IoStatus s = d->device->WriteAt(start * d->bytesPerSector, buffer);
    return s == 0 ? 0 : WriteErrorCode(s);
  }
  // Another process's top lock keeps everyone else from reading.
  if (!heldByCaller && d->owner != process && (d->level == 3 || d->level == 0)) {
    return kErrLockViolation;
  }
  const IoStatus s = d->device->ReadAt(start * d->bytesPerSector, buffer);
  return s == 0 ? 0 : ReadErrorCode(s);
}

}  // namespace zarnix::platform::vwin32
