#include <gtest/gtest.h>

#include "tests/support/FakeClock.h"

namespace zarnix::platform {
namespace {

TEST(FakeClock, SleepAdvancesTicksAndWallClock) {
  FakeClock clock(500, 2000);
  clock.SleepMs(250);
  clock.SleepMs(1750);
  EXPECT_EQ(clock.TickMs(), 2500u);
  EXPECT_EQ(clock.Now(), 2002);
  EXPECT_EQ(clock.SleptMs(), 2000u);
  EXPECT_EQ(clock.SleepCalls(), 2u);
}

}  // namespace
}  // namespace zarnix::platform
