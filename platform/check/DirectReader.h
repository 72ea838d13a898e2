// Reading a drive's volume for the drive test with the host's page cache
// bypassed (O_DIRECT into an aligned buffer), so the figure is the
// storage's and not the memory's. The image's shared lock is held while
// the reader is open: the test reads, others may read too, nobody writes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/BlockDevice.h"
#include "platform/Result.h"
#include "platform/machine/DriveBacking.h"
#include "platform/machine/VolumeAccess.h"

namespace zarnix::platform::check {

class DirectReadDevice {
 public:
  virtual ~DirectReadDevice() = default;
  virtual std::uint64_t SizeBytes() const = 0;
  // Offsets, lengths and buffer addresses are multiples of Alignment().
  virtual std::size_t Alignment() const = 0;
  virtual IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
  // False when the host refused O_DIRECT for this file (a file system
  // without it): the reader then drops the cache behind every read.
  virtual bool Direct() const = 0;
};

// The volume behind an image or device drive (a partition of a disk image
// through its range), opened for direct reading under the shared lock.
Result<std::unique_ptr<DirectReadDevice>> OpenDirect(VolumeAccess& access, const DriveBacking& backing);

// An aligned buffer for direct reads.
class AlignedBuffer {
 public:
  AlignedBuffer(std::size_t bytes, std::size_t alignment);
  ~AlignedBuffer();
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  std::span<std::uint8_t> Span(std::size_t bytes) { return {data_, bytes}; }
  std::size_t Size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace zarnix::platform::check
