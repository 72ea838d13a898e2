// A clock whose time moves only when told to. The default machine stamps
// its sample files with it, so the same seed gives the same timestamps on
// every run; a wait advances it at once instead of sleeping.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/Clock.h"

namespace zarnix::platform {

class ManualClock : public Clock {
 public:
  explicit ManualClock(std::uint64_t startTickMs = 0, std::time_t startTime = 1000000000)
      : tickMs_(startTickMs), startTime_(startTime), startTick_(startTickMs) {}

  std::uint64_t TickMs() override { return tickMs_; }
  // Wall-clock time follows the tick count, so advancing one moves the
  // other too.
  std::time_t Now() override {
    return startTime_ + static_cast<std::time_t>((tickMs_ - startTick_) / 1000);
  }
  void SleepMs(std::uint32_t ms) override { tickMs_ += ms; }

  void AdvanceMs(std::uint64_t ms) { tickMs_ += ms; }

 private:
  std::uint64_t tickMs_;
  std::time_t startTime_;
  std::uint64_t startTick_;
};

}  // namespace zarnix::platform
