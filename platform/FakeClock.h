// A clock for tests: time moves only when told to, and a wait advances it
// at once, so code that polls or sleeps runs instantly and repeatably.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/Clock.h"

namespace zarnix::platform {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::uint64_t startTickMs = 0, std::time_t startTime = 1000000000)
      : tickMs_(startTickMs), startTime_(startTime), startTick_(startTickMs) {}

  std::uint64_t TickMs() override { return tickMs_; }
  // Wall-clock time follows the tick count, so a test that advances one
  // sees the other move too.
  std::time_t Now() override {
    return startTime_ + static_cast<std::time_t>((tickMs_ - startTick_) / 1000);
  }
  void SleepMs(std::uint32_t ms) override {
    tickMs_ += ms;
    sleptMs_ += ms;
    ++sleepCalls_;
  }

  void AdvanceMs(std::uint64_t ms) { tickMs_ += ms; }
  std::uint64_t SleptMs() const { return sleptMs_; }
  std::uint64_t SleepCalls() const { return sleepCalls_; }

 private:
  std::uint64_t tickMs_;
  std::time_t startTime_;
  std::uint64_t startTick_;
  std::uint64_t sleptMs_ = 0;
  std::uint64_t sleepCalls_ = 0;
};

}  // namespace zarnix::platform
