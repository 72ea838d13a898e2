// Parking the Run-type keys and the services' start modes for a clean
// restart, and bringing them back, on an in-memory registry shaped like a
// machine's.
#include <gtest/gtest.h>

#include <map>

#include "platform/machine/WindowsKeys.h"
#include "platform/registry/MemoryRegistry.h"
#include "system/restart/RunKeys.h"
#include "tests/system/RestartRegistryFixtures.h"

namespace zarnix::system::restart {
namespace {

using namespace test;
using platform::RegRoot;
using platform::RegValue;

std::uint32_t Start(platform::Registry& r, const char* service) {
  return r.GetValue(kLm, Service(service), "Start")->dword;
}

bool SuspendAll(platform::Registry& r) {
  return MoveRunKeys(r, kCu, true, kMoveSuspend, {}) && MoveRunKeys(r, kLm, true, kMoveSuspend, {});
}

bool RestoreAll(platform::Registry& r, std::vector<std::string>* started) {
  const StartCommand start = [started](const std::string& c) {
    if (started != nullptr) started->push_back(c);
  };
  const bool cu = MoveRunKeys(r, kCu, true, kMoveStartNow, start);
  return MoveRunKeys(r, kLm, true, kMoveStartNow, start) && cu;
}

TEST(CleanRestartRunKeys, SuspendParksEverythingAndRestoreBringsItBackExactly) {
  platform::MemoryRegistry r;
  FillXp(r);
  const Dump before = Everything(r);

  ASSERT_TRUE(SuspendAll(r));
  EXPECT_TRUE(r.ValueNames(kLm, kRun).empty());
  EXPECT_TRUE(r.ValueNames(kCu, kRunOnce).empty());
  EXPECT_TRUE(r.ValueNames(kLm, kPolicyRun).empty());
  EXPECT_EQ(r.GetValue(kLm, kRun + "<Save>", "Blob"), RegValue::Binary({1, 2, 3}));
  EXPECT_EQ(r.GetValue(kLm, kRun + "<Save>", "Expand"), RegValue::Expand("%SystemRoot%\\agent.exe"));
  EXPECT_EQ(r.GetValue(kCu, kRunOnce + "<Save>", "Once"), RegValue::String("C:\\SETUP\\FINISH.EXE"));
  // Own and shared process services go to 4 with their old value parked;
  // the safe-boot one, the driver and the already disabled one stay.
  EXPECT_EQ(Start(r, "Spooler"), 4u);
  EXPECT_EQ(Start(r, "Themes"), 4u);
  EXPECT_EQ(Start(r, "PlugPlay"), 2u);
  EXPECT_EQ(Start(r, "Tcpip"), 1u);
  const std::string park = std::string(kServicesKey) + "<Save>";
  EXPECT_EQ(r.SubKeyNames(kLm, park), (std::vector<std::string>{"Spooler", "Themes"}));

  // A second suspend changes nothing: the parked values are not
  // overwritten with the disabled ones.
  const Dump suspended = Everything(r);
  ASSERT_TRUE(SuspendAll(r));
  EXPECT_EQ(Everything(r), suspended);

  std::vector<std::string> started;
  ASSERT_TRUE(RestoreAll(r, &started));
  EXPECT_EQ(Everything(r), before);
  // Strings are started, the anti-virus entry and the binary value are not.
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"%SystemRoot%\\agent.exe", "C:\\MAIL\\MAIL.EXE",
                                               "C:\\PROGRA~1\\TRAY\\TRAY.EXE /min", "C:\\SETUP\\FINISH.EXE",
                                               "C:\\WINDOWS\\policy.exe"}));
  EXPECT_FALSE(r.KeyExists(kLm, kRun + "<Save>"));
  EXPECT_FALSE(r.KeyExists(kLm, park));
}

TEST(CleanRestartRunKeys, FailuresLoseNothing) {
  // A suspend whose n-th registry change fails stops there and reports
  // it; every value is then either in place or parked, never lost, and a
  // restore brings the registry back exactly.
  platform::MemoryRegistry counting;
  FillXp(counting);
  FailingRegistry counter(counting);
  ASSERT_TRUE(SuspendAll(counter));
  ASSERT_EQ(counter.Changes(), 9);  // one per value and per service
  for (int failAt = 0; failAt < counter.Changes(); ++failAt) {
    SCOPED_TRACE(failAt);
    platform::MemoryRegistry inner;
    FillXp(inner);
    const Dump before = Everything(inner);
    FailingRegistry r(inner);
    r.failAt = failAt;
    EXPECT_FALSE(SuspendAll(r));
    EXPECT_TRUE(RestoreAll(inner, nullptr));
    EXPECT_EQ(Everything(inner), before);
  }
}

TEST(CleanRestartRunKeys, RestoreInterruptedAtEachChangeFinishesLater) {
  platform::MemoryRegistry counting;
  FillXp(counting);
  ASSERT_TRUE(SuspendAll(counting));
  FailingRegistry counter(counting);
  ASSERT_TRUE(RestoreAll(counter, nullptr));
  for (int failAt = 0; failAt < counter.Changes(); ++failAt) {
    SCOPED_TRACE(failAt);
    platform::MemoryRegistry inner;
    FillXp(inner);
    const Dump before = Everything(inner);
    ASSERT_TRUE(SuspendAll(inner));
    FailingRegistry r(inner);
    r.failAt = failAt;
    EXPECT_FALSE(RestoreAll(r, nullptr));
    // The parked key of a value that could not go back is still there.
    EXPECT_NE(Everything(inner), before);
    EXPECT_TRUE(RestoreAll(inner, nullptr));
    EXPECT_EQ(Everything(inner), before);
  }
}

TEST(CleanRestartRunKeys, NothingParkedAndNoSafeBootList) {
  platform::MemoryRegistry r;
  FillXp(r);
  const Dump before = Everything(r);
  std::vector<std::string> started;
  EXPECT_TRUE(RestoreAll(r, &started));
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(Everything(r), before);

  // Without the safe-boot list no service can be told needed; the suspend
  // of the machine's root fails.
  r.DeleteKey(kLm, std::string(kSafeBootMinimalKey) + "\\PlugPlay");
  r.DeleteKey(kLm, kSafeBootMinimalKey);
  EXPECT_FALSE(MoveRunKeys(r, kLm, true, kMoveSuspend, {}));
  EXPECT_EQ(Start(r, "Spooler"), 2u);
  // Windows 9x has no services to park.
  EXPECT_TRUE(MoveRunKeys(r, kLm, false, kMoveSuspend, {}));
}

}  // namespace
}  // namespace zarnix::system::restart

namespace zarnix::system::restart {
namespace {

// The services a new XP machine gets are what a clean restart works on:
// the shared and own-process services outside the safe-boot list are
// parked, the listed ones, the driver and the disabled one are left, and
// the restore brings the parked ones back.
TEST(CleanRestartRunKeys, ANewXpMachinesServicesSuspendAndRestore) {
  platform::MemoryRegistry registry;
  ASSERT_TRUE(platform::InstallWindowsKeys(registry, platform::Edition::WinXP).ok());
  const std::string services = "SYSTEM\\CurrentControlSet\\Services\\";
  auto start = [&](const char* name) {
    const auto v = registry.GetValue(kLm, services + name, "Start");
    return v ? static_cast<int>(v->dword) : -1;
  };
  ASSERT_TRUE(MoveServices(registry, true));
  const std::map<std::string, int> suspended = {{"EventLog", 2}, {"RpcSs", 2},   {"Schedule", 4},
                                                {"Spooler", 4},  {"Messenger", 4}, {"Cdrom", 1}};
  for (const auto& [name, want] : suspended) EXPECT_EQ(start(name.c_str()), want) << name;
  ASSERT_TRUE(MoveServices(registry, false));
  EXPECT_EQ(start("Schedule"), 2);
  EXPECT_EQ(start("Spooler"), 2);
  EXPECT_EQ(start("Messenger"), 4);
}

}  // namespace
}  // namespace zarnix::system::restart
