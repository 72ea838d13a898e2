// `boot --run` starts the machine again while the program it started asks
// for a restart, as the stages of a virtual memory setup do, and stops
// once a start-up ends without one.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/boot/BootUntilSettled.h"
#include "platform/boot/RestartRequest.h"
#include "tests/platform/BootTestSupport.h"

namespace zarnix::testing {
namespace {

using platform::RegRoot;
using platform::RegValue;

// Each start runs the stage in RunOnce; the stage writes the next one and
// asks for a restart, up to the last.
TEST(BootUntilSettled, StartsAgainWhileTheStartedProgramAsksForARestart) {
  BootMachineFixture f;
  const std::vector<std::string> stages = {"^1C", "^4C"};
  auto write = [&](const std::string& stage) {
    f.Registry().CreateKey(RegRoot::CurrentUser, platform::kRunOnceKey);
    f.Registry().SetValue(RegRoot::CurrentUser, platform::kRunOnceKey, "Zarnix",
                          RegValue::String("\"C:\\PROGRA~1\\ZARNIX\\Zarnix.exe\" " + stage));
  };
  write(stages[0]);
  std::size_t next = 1;
  RecordingRunner runner;
  runner.onRun = [&](const std::vector<std::string>&) {
    if (next < stages.size()) {
      write(stages[next++]);
      const auto recorded = platform::RecordRestartRequest(f.Machine(), platform::RestartKind::Restart);
      ASSERT_TRUE(recorded) << recorded.error().message;
    }
  };
  platform::BootOptions options;
  options.run = true;
  options.programFolder = f.Scratch();
  std::ostringstream out;
  EXPECT_EQ(platform::BootUntilSettled(f.Machine(), f.Registry(), options, runner.Runner(), out), 0) << out.str();
  ASSERT_EQ(runner.calls.size(), 2u) << out.str();
  EXPECT_EQ(runner.calls[0].back(), "^1C");
  EXPECT_EQ(runner.calls[1].back(), "^4C");
  EXPECT_FALSE(platform::ReadRestartRequest(f.Machine()).present);

  // A program that restarts the machine every time is stopped.
  RecordingRunner forever;
  forever.onRun = [&](const std::vector<std::string>&) {
    write("^1C");
    ASSERT_TRUE(platform::RecordRestartRequest(f.Machine(), platform::RestartKind::Restart));
  };
  write("^1C");
  std::ostringstream again;
  EXPECT_EQ(platform::BootUntilSettled(f.Machine(), f.Registry(), options, forever.Runner(), again), 1);
  EXPECT_EQ(forever.calls.size(), static_cast<std::size_t>(platform::kMaxStartsInARow));
}

}  // namespace
}  // namespace zarnix::testing
