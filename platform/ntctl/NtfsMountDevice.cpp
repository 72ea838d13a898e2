// The device operations of an NTFS mount: reads through the mount's cache
// with its held writes laid over, writes held back until a barrier (or
// written at once on a mount without that buffer), and the first write
// fault kept for good.
#include "platform/ntctl/NtfsMountDevice.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

namespace zarnix::platform::ntctl {

// A write is counted when it reaches any MFT range. With ranges [100,200) and [300,400), a write
// at 150 of 10 bytes ends at 160, so the search lands on [300,400) and steps back to [100,200).
// Since 200 > 150, the write counts. A write at 200 of 50 bytes also steps back to [100,200), but
// 200 > 200 fails, so it is not counted.
void NoteWrite(DeviceState& s, std::uint64_t offset, std::uint64_t length) {
  const std::uint64_t end = offset + length;
  // The last range starting before the write's end is the only one that
  // can reach into it (ranges are disjoint and sorted).
  auto it = std::upper_bound(s.mftBytes.begin(), s.mftBytes.end(), end,
                             [](std::uint64_t at, const auto& r) { return at <= r.first; });
  // No range starts before the write ends, which includes an empty mftBytes, so nothing can
  // overlap.
  if (it == s.mftBytes.begin()) return;
  --it;
  if (it->second > offset) ++s.mftWrites;
}

IoStatus ReadVolume(DeviceState& s, std::uint64_t offset, std::span<std::uint8_t> out) {
  if (s.cache) return s.cache->Read(*s.device, offset, out);
  const IoStatus st = s.device->ReadAt(offset, out);
  // A failed read is returned as is, with nothing laid over what it left in out.
  if (st == 0 && s.held) s.held->Overlay(offset, out);
  return st;
}

IoStatus ReadData(DeviceState& s, std::uint64_t offset, std::span<std::uint8_t> out) {
  const IoStatus st = s.device->ReadAt(offset, out);
  // The held writes are laid over too, so a copy carries bytes the library wrote but the device
  // does not hold yet.
  if (st == 0 && s.held) s.held->Overlay(offset, out);
  return st;
}

IoStatus WriteOutHeld(DeviceState& s) {
  if (!s.held) return 0;
  // Only failed pieces are reported to the cache. Pieces written out fine already match what it
  // shows.
  const IoStatus err = s.held->WriteOut(*s.device, [&](std::uint64_t offset, std::span<const std::uint8_t> data, bool ok) {
    if (s.cache && !ok) s.cache->Wrote(offset, data, false);
  });
  // The first error stays; later ones never replace it.
  if (err != 0 && s.writeError == 0) s.writeError = err;
  return err;
}

namespace {

// The mount must have set d_private to its DeviceState before any operation runs.
DeviceState& StateOf(struct ntfs_device* dev) { return *static_cast<DeviceState*>(dev->d_private); }

int DevOpen(struct ntfs_device* dev, int flags) {
  DeviceState& s = StateOf(dev);
  // A read-only open is always allowed. A write open needs both the mount and the device writable.
  if ((flags & O_ACCMODE) == O_RDONLY) {
    libntfs::SetDeviceReadOnly(dev);
  } else if (!s.writable || !s.device->IsWritable()) {
    errno = EROFS;
    return -1;
  }
  s.position = 0;
  libntfs::SetDeviceOpen(dev);
  return 0;
}

int DevClose(struct ntfs_device* dev) {
  // Whatever the library wrote after its last barrier reaches the device.
  WriteOutHeld(StateOf(dev));
  libntfs::ClearDeviceOpen(dev);
  return 0;
}

// Any other whence counts from 0. A position past the end is allowed, and reads there return 0.
// With size 1000, SEEK_END and -24 give 976.
s64 DevSeek(struct ntfs_device* dev, s64 offset, int whence) {
  DeviceState& s = StateOf(dev);
  const auto size = static_cast<s64>(s.device->SizeBytes());
  s64 base = 0;
  if (whence == SEEK_CUR) base = s.position;
  if (whence == SEEK_END) base = size;
  if (base + offset < 0) {
    errno = EINVAL;
    return -1;
  }
  s.position = base + offset;
  return s.position;
}

}  // namespace

s64 DevPread(struct ntfs_device* dev, void* buf, s64 count, s64 offset) {
  DeviceState& s = StateOf(dev);
  const auto size = static_cast<s64>(s.device->SizeBytes());
  if (count < 0 || offset < 0) {
    errno = EINVAL;
    return -1;
  }
  if (offset >= size) return 0;
  // A read past the end is clipped: size 1000, offset 900 and count 512 give n = 100.
  const s64 n = std::min(count, size - offset);
  const std::span<std::uint8_t> out(static_cast<std::uint8_t*>(buf), static_cast<std::size_t>(n));
  if (ReadVolume(s, static_cast<std::uint64_t>(offset), out) != 0) {
    errno = EIO;
    return -1;
  }
  return n;
}

namespace {

s64 DevPwrite(struct ntfs_device* dev, const void* buf, s64 count, s64 offset) {
  DeviceState& s = StateOf(dev);
  if (libntfs::DeviceReadOnly(dev)) {
    errno = EROFS;
    return -1;
  }
  const auto size = static_cast<s64>(s.device->SizeBytes());
  // Writes never extend the device: offset 900 with count 200 on size 1000 fails.
  if (count < 0 || offset < 0 || offset + count > size) {
    errno = ENOSPC;
    return -1;
  }
  const std::span<const std::uint8_t> data(static_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(count));
  // Counted before the write, whether or not it then fails.
  NoteWrite(s, static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(count));
  IoStatus err = 0;
  // The cache takes the held bytes as good, so reads see them. An error here can only come from
  // the write-out a full buffer forces.
  if (s.held) {
    s.held->Write(static_cast<std::uint64_t>(offset), data);
    if (s.cache) s.cache->Wrote(static_cast<std::uint64_t>(offset), data, true);
    if (s.held->Full()) err = WriteOutHeld(s);
  } else {
    err = s.device->WriteAt(static_cast<std::uint64_t>(offset), data);
    if (s.cache) s.cache->Wrote(static_cast<std::uint64_t>(offset), data, err == 0);
    if (err != 0 && s.writeError == 0) s.writeError = err;
  }
  if (err != 0) {
    errno = EIO;
    return -1;
  }
  // Only a write that succeeded marks the device dirty.
  libntfs::SetDeviceDirty(dev);
  return count;
}

s64 DevRead(struct ntfs_device* dev, void* buf, s64 count) {
  const s64 n = DevPread(dev, buf, count, StateOf(dev).position);
  // The position stays put on 0 or -1.
  if (n > 0) StateOf(dev).position += n;
  return n;
}

s64 DevWrite(struct ntfs_device* dev, const void* buf, s64 count) {
  const s64 n = DevPwrite(dev, buf, count, StateOf(dev).position);
  if (n > 0) StateOf(dev).position += n;
  return n;
}

int DevSync(struct ntfs_device* dev) {
  if (libntfs::DeviceReadOnly(dev)) return 0;
  DeviceState& s = StateOf(dev);
  // Held writes go out first so the device Sync covers them. WriteOutHeld has already kept any
  // failure.
  if (WriteOutHeld(s) != 0) {
    errno = EIO;
    return -1;
  }
  if (const IoStatus err = s.device->Sync(); err != 0) {
    if (s.writeError == 0) s.writeError = err;
    errno = EIO;
    return -1;
  }
  libntfs::ClearDeviceDirty(dev);
  return 0;
}

int DevStat(struct ntfs_device* dev, struct stat* st) {
  std::memset(st, 0, sizeof(*st));
  // The volume is presented as a regular file of the device's size.
  st->st_mode = S_IFREG | 0600;
  st->st_size = static_cast<off_t>(StateOf(dev).device->SizeBytes());
  return 0;
}

int DevIoctl(struct ntfs_device*, unsigned long, void*) {
  errno = ENOTTY;
  return -1;
}

}  // namespace

// Positional initialisers: the order follows the struct's fields.
struct ntfs_device_operations kDeviceOps = {DevOpen,   DevClose, DevSeek,  DevRead,  DevWrite,
                                            DevPread,  DevPwrite, DevSync, DevStat, DevIoctl};

}  // namespace zarnix::platform::ntctl
