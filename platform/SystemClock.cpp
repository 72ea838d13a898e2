#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace zarnix::platform {
namespace {

class HostClock final : public Clock {
 public:
  std::uint64_t TickMs() override {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  }
  std::time_t Now() override { return std::time(nullptr); }
  void SleepMs(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

}  // namespace

Clock& SystemClock() {
  static HostClock clock;
  return clock;
}

}  // namespace zarnix::platform
