// A clock for tests: time moves only when told to, and a wait advances it
// at once, so code that polls or sleeps runs instantly and repeatably. It
// also counts the waits, so a test can check how long code chose to sleep.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/ManualClock.h"

namespace zarnix::platform {

class FakeClock final : public ManualClock {
 public:
  using ManualClock::ManualClock;

  void SleepMs(std::uint32_t ms) override {
    ManualClock::SleepMs(ms);
    sleptMs_ += ms;
    ++sleepCalls_;
  }

  std::uint64_t SleptMs() const { return sleptMs_; }
  std::uint64_t SleepCalls() const { return sleepCalls_; }

 private:
  std::uint64_t sleptMs_ = 0;
  std::uint64_t sleepCalls_ = 0;
};

}  // namespace zarnix::platform
