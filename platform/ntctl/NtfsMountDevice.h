// How a mount of an NTFS image reaches its device: libntfs-3g's device
// operations over our BlockDevice, so that a partition inside a disk image
// is served exactly like a bare volume image. A mount for writing reads
// through a cache and holds its writes until the next barrier; every write
// that reaches the MFT's clusters is counted, so that what was learnt from
// a record is known to be stale.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "platform/BlockDevice.h"
#include "platform/ntctl/BarrierWriteBuffer.h"
#include "platform/ntctl/DeviceReadCache.h"
#include "platform/ntctl/LibNtfs.h"
#include "platform/ntctl/NtfsVolumeControl.h"

namespace zarnix::platform::ntctl {

struct NtfsVolumeControl::DeviceState {
  BlockDevice* device = nullptr;
  bool writable = false;
  std::int64_t position = 0;
  // The host's errno of the first write or barrier that failed (0: none);
  // it stays, since what such a failure left on the disk is unknown.
  int writeError = 0;
  // Kept by a mount for writing only (see DeviceReadCache.h and
  // BarrierWriteBuffer.h).
  std::unique_ptr<DeviceReadCache> cache;
  std::unique_ptr<BarrierWriteBuffer> held;
  // The MFT's clusters as device byte ranges [first, end), sorted, and how
  // many writes have reached them: what was learnt from a record holds
  // while this count stays.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> mftBytes;
  bool mftPlaceKnown = false;
  std::uint64_t mftWrites = 0;
};

using DeviceState = NtfsVolumeControl::DeviceState;

// The operations a mount hands libntfs-3g; the device's d_private is the
// mount's DeviceState.
extern struct ntfs_device_operations kDeviceOps;

// The library's positional read (bounds checked, errno set on failure).
s64 DevPread(struct ntfs_device* dev, void* buf, s64 count, s64 offset);
// Counts a write of [offset, offset + length) when it reaches the MFT.
void NoteWrite(DeviceState& s, std::uint64_t offset, std::uint64_t length);
// Reads through the cache, with the writes not yet written out laid over
// (the cache lays them over what it loads, and follows each write as it is
// held, so what it already holds needs nothing laid over).
IoStatus ReadVolume(DeviceState& s, std::uint64_t offset, std::span<std::uint8_t> out);
// File data being copied: read once, so kept out of the cache (where it
// would only push out the records and bitmap blocks the next moves read).
IoStatus ReadData(DeviceState& s, std::uint64_t offset, std::span<std::uint8_t> out);
// Writes out what the mount holds back. The cache already shows those
// bytes; where a write failed it drops them, since the device may hold
// either. A failure stays as the mount's write fault.
IoStatus WriteOutHeld(DeviceState& s);

}  // namespace zarnix::platform::ntctl
