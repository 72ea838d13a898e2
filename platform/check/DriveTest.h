// The drive test: the volume's data area read block after block, pass
// after pass, through a direct reader, with the average rate since the
// start reported after every read. It ends when the caller asks it to
// stop, when a read fails, or at once when the data area holds no whole
// block. Counts and time are 64-bit and time is monotonic, so nothing
// wraps however long it runs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/check/DirectReader.h"
#include "platform/machine/VolumeProbe.h"

namespace zarnix::platform::check {

struct DataArea {
  std::uint64_t firstByte = 0;
  std::uint64_t lengthBytes = 0;
};

// FAT: from the first data sector to the end of the last cluster; NTFS:
// every cluster. Clipped to the volume; empty for no file system.
DataArea DataAreaOf(const BootSectorInfo& boot, std::uint64_t volumeBytes);

struct DriveTestFigures {
  std::uint64_t blocks = 0;
  std::uint64_t bytes = 0;
  std::int64_t elapsedNs = 0;
  // Megabytes (2^20 bytes) per second since the start; 0 before any time
  // has passed.
  double MegabytesPerSecond() const;
};

class DriveTestHooks {
 public:
  virtual ~DriveTestHooks() = default;
  // Monotonic nanoseconds.
  virtual std::int64_t NowNs() = 0;
  // After every read, good or failed: show the figures, let the window
  // process its events.
  virtual void Progress(const DriveTestFigures& figures) = 0;
  virtual bool StopRequested() = 0;
};

enum class DriveTestEnd { Stopped, ReadFailed, NothingToRead };

struct DriveTestResult {
  DriveTestEnd end = DriveTestEnd::Stopped;
  DriveTestFigures figures;
  std::uint64_t failedOffset = 0;  // ReadFailed: the block's offset in the data area
  int error = 0;                   // ReadFailed: errno
};

// blockBytes: the transfer buffer's size; the block is the smaller of it
// and the data area, rounded down to the reader's alignment.
DriveTestResult RunDriveTest(DirectReadDevice& reader, DataArea area, std::size_t blockBytes, DriveTestHooks& hooks);

// "12.34 Megabytes per second".
std::string RateText(double megabytesPerSecond);

}  // namespace zarnix::platform::check
