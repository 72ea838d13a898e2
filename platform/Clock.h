// Time as the program sees it. Waits and tick counts go through this
// interface so tests can run them instantly on a fake clock.
#pragma once

#include <cstdint>
#include <ctime>

namespace zarnix::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start, monotonic (the system tick count).
  virtual std::uint64_t TickMs() = 0;
  // Local wall-clock time, for log records and last-defrag dates.
  virtual std::time_t Now() = 0;
  virtual void SleepMs(std::uint32_t ms) = 0;
};

// The host's real clock.
Clock& SystemClock();

}  // namespace zarnix::platform
