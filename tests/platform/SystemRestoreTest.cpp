// XP's System Restore on a machine: its switch per drive, kept in the
// state folder across runs.
#include <gtest/gtest.h>

#include "platform/machine/SystemRestore.h"
#include "tests/platform/BootTestSupport.h"

namespace zarnix::testing {
namespace {

TEST(SystemRestoreState, KeepsTheDrivesSwitchedOffAcrossRuns) {
  BootMachineFixture f;
  const auto service = [&] { return platform::SystemRestore(f.Machine().Folder(), f.Machine().StateFolder()); };
  EXPECT_EQ(service().DrivesOff(), "");
  ASSERT_TRUE(service().SetMonitoring("E:\\", false).ok());
  ASSERT_TRUE(service().SetMonitoring("d", false).ok());
  ASSERT_TRUE(service().SetMonitoring("D:\\", false).ok());
  EXPECT_EQ(service().DrivesOff(), "DE");
  ASSERT_TRUE(service().SetMonitoring("E:\\", true).ok());
  EXPECT_EQ(service().DrivesOff(), "D");
  EXPECT_FALSE(service().SetMonitoring("", true).ok());
  EXPECT_FALSE(service().SetMonitoring("1:\\", false).ok());
  EXPECT_EQ(service().DrivesOff(), "D");
}

}  // namespace
}  // namespace zarnix::testing
