// A restart with the startup items parked, as the clean restart asks for
// it: what is parked and written, and that every way out that does not
// restart leaves the registry exactly as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/host/HostProcesses.h"
#include "platform/host/TopWindows.h"
#include "platform/machine/LanSessions.h"
#include "platform/machine/MachinePrograms.h"
#include "system/restart/DesktopExtras.h"
#include "system/restart/SuspendedRestart.h"
#include "tests/system/RestartRegistryFixtures.h"

namespace zarnix::system::restart {
namespace {

using namespace test;
namespace fs = std::filesystem;

constexpr const char* kCommand = "\"C:\\Program Files\\Zarnix\\Zarnix.exe\" 2";
const std::string kDesktopKey = "Control Panel\\Desktop";

// One program of the machine with one window that never closes.
class StubbornProgram final : public platform::host::ProcessTable, public platform::host::WindowSystem {
 public:
  static constexpr std::int64_t kId = 4242;
  Result<std::vector<platform::host::HostProcess>> List() override {
    return std::vector<platform::host::HostProcess>{{kId, 77, "/usr/bin/editor"}};
  }
  Result<void> TerminateIfSame(const platform::host::HostProcess&) override { return Ok(); }
  std::vector<platform::host::TopWindow> TopWindows() override {
    return {{1, "Notes - Editor", "/usr/bin/editor", static_cast<std::uint32_t>(kId)}};
  }
  bool AskToClose(std::uint32_t) override { return true; }
};

struct Rig {
  explicit Rig(const fs::path& dir, bool withItems = true)
      : sessions(dir / "lansessions.txt"), programs(dir / "programs.txt", stubborn) {
    memory.CreateKey(kLm, kSafeBootMinimalKey);
    if (!withItems) return;
    FillXp(memory);
    memory.CreateKey(kCu, kDesktopKey);
    memory.SetValue(kCu, kDesktopKey, "Wallpaper", RegValue::String("C:\\WINDOWS\\Hills.bmp"));
  }

  SuspendedRestartOutcome Prepare() {
    SuspendedRestart r{items, closing ? &closingServices : nullptr, lan,
                       [this](const std::string& q) {
                         shown.push_back(q);
                         return yes;
                       },
                       [this](const std::string& e) { shown.push_back(e); }, kCommand};
    return PrepareSuspendedRestart(r);
  }

  platform::MemoryRegistry memory;
  FailingRegistry registry{memory};
  StartupItems items{registry, true, {}, nullptr, {}};
  platform::LanSessions sessions;
  bool okToDisconnect = true;
  LanServices lan{sessions, true, true, [this](const std::string& q) {
                    shown.push_back(q);
                    return okToDisconnect;
                  },
                  [this](const std::string& e) { shown.push_back(e); }, {}};
  StubbornProgram stubborn;
  platform::MachinePrograms programs;
  ClosingServices closingServices{stubborn, programs, [](int) {}, [this](const std::string& m) { shown.push_back(m); },
                                  [](const std::string&) {}};
  bool closing = false;
  bool yes = true;
  std::vector<std::string> shown;
};

// The machine's state without the program's own settings (where the
// desktop extras wait and "Restore" says whether they do): the keys whose
// values differ from the other dump, named.
std::string Differences(const Dump& now, const Dump& before) {
  const auto own = [](const std::string& key) { return key.find("Software\\Halvorn") != std::string::npos; };
  std::string out;
  for (const auto& [key, values] : now) {
    if (own(key)) continue;
    const auto other = before.find(key);
    if (other == before.end() || other->second != values) out += key + "; ";
  }
  for (const auto& [key, values] : before) {
    if (!own(key) && now.find(key) == now.end()) out += "missing " + key + "; ";
  }
  return out;
}

std::optional<RegValue> RunOnceEntry(platform::Registry& r) { return r.GetValue(kCu, kRunOnce, kRunOnceValueName); }

class SuspendedRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zarnix-suspended-restart-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SuspendedRestartTest, ParksEverythingAndWritesRunOnceOrPutsEverythingBack) {
  struct Case {
    const char* name;
    bool programStaysOpen;
    bool continueAnyway;
    int lanSessions;
    bool disconnectOk;
    SuspendedRestartOutcome outcome;
    const char* lastMessage;
  };
  const Case cases[] = {
      {"all closed, nobody connected", false, false, 0, true, SuspendedRestartOutcome::Restart, nullptr},
      {"two users, OK", false, false, 2, true, SuspendedRestartOutcome::Restart, nullptr},
      {"two users, Cancel", false, false, 2, false, SuspendedRestartOutcome::GivenUp, nullptr},
      {"a program stayed, No", true, false, 0, true, SuspendedRestartOutcome::GivenUp, "Continue shutdown?"},
      // Then the startup items stay where they are; only RunOnce is written.
      {"a program stayed, Yes", true, true, 0, true, SuspendedRestartOutcome::Restart, "Continue shutdown?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Rig rig(dir_);
    for (int i = 0; i < c.lanSessions; ++i) ASSERT_TRUE(rig.sessions.Add("PC" + std::to_string(i), "user").ok());
    if (c.programStaysOpen) {
      ASSERT_TRUE(rig.programs.Record(StubbornProgram::kId).ok());
    }
    rig.closing = true;
    rig.yes = c.continueAnyway;
    rig.okToDisconnect = c.disconnectOk;
    const Dump before = Everything(rig.memory);

    EXPECT_EQ(rig.Prepare(), c.outcome);
    if (c.lastMessage != nullptr) {
      ASSERT_FALSE(rig.shown.empty());
      EXPECT_EQ(rig.shown.back(), c.lastMessage);
    }
    if (c.outcome != SuspendedRestartOutcome::Restart) {
      EXPECT_EQ(Differences(Everything(rig.memory), before), "");
      continue;
    }
    ASSERT_TRUE(RunOnceEntry(rig.memory).has_value());
    EXPECT_EQ(RunOnceEntry(rig.memory)->text, kCommand);
    EXPECT_TRUE(rig.sessions.List().value().empty());
    const bool parked = !c.programStaysOpen;
    EXPECT_EQ(rig.memory.ValueNames(kLm, kRun).empty(), parked);
    EXPECT_EQ(rig.memory.KeyExists(kLm, std::string(kServicesKey) + kParkedSuffix), parked);
    EXPECT_EQ(rig.memory.GetValue(kCu, kDesktopKey, "Wallpaper")->text.empty(), parked);
  }
}

TEST_F(SuspendedRestartTest, ARegistryWriteFailingAnywhereLeavesTheRegistryAsItWas) {
  Rig counting(dir_);
  ASSERT_EQ(counting.Prepare(), SuspendedRestartOutcome::Restart);
  const int changes = counting.registry.Changes();
  ASSERT_GT(changes, 8);
  for (int n = 0; n < changes; ++n) {
    SCOPED_TRACE("change " + std::to_string(n) + " fails");
    Rig rig(dir_);
    const Dump before = Everything(rig.memory);
    rig.registry.failAt = n;
    EXPECT_EQ(rig.Prepare(), SuspendedRestartOutcome::RegistryFailed);
    ASSERT_FALSE(rig.shown.empty());
    EXPECT_EQ(rig.shown.back(), "Error accessing registry");
    EXPECT_EQ(Differences(Everything(rig.memory), before), "");
  }
}

TEST_F(SuspendedRestartTest, ARestoreInterruptedAfterAnyStepFinishesAtTheNextStart) {
  Rig counting(dir_);
  const Dump before = Everything(counting.memory);
  ASSERT_EQ(counting.Prepare(), SuspendedRestartOutcome::Restart);
  const Dump parked = Everything(counting.memory);
  const int start = counting.registry.Changes();
  RestoreStartups(counting.items);
  SuspendDesktop(counting.registry, true);
  const int changes = counting.registry.Changes() - start;
  ASSERT_GT(changes, 8);
  for (int n = 0; n < changes; ++n) {
    SCOPED_TRACE("restore cut off at change " + std::to_string(n));
    Rig rig(dir_);
    ASSERT_EQ(rig.Prepare(), SuspendedRestartOutcome::Restart);
    ASSERT_EQ(Differences(Everything(rig.memory), parked), "");
    // The machine goes down at that change: nothing after it is written.
    rig.registry.failAt = rig.registry.Changes() + n;
    RestoreStartups(rig.items);
    SuspendDesktop(rig.registry, true);
    rig.registry.failAt = -1;
    // The next start's restore, then the one after the services' restart.
    RestoreStartups(rig.items);
    SuspendDesktop(rig.registry, true);
    RestoreStartups(rig.items);
    EXPECT_EQ(Differences(Everything(rig.memory), before), "");
  }
}

TEST_F(SuspendedRestartTest, WithNothingToParkOnlyRunOnceIsWrittenAndTheRestoreChangesNothing) {
  Rig rig(dir_, false);
  // Every machine has the key, empty or not.
  rig.memory.CreateKey(kCu, kRunOnce);
  const Dump before = Everything(rig.memory);
  ASSERT_EQ(rig.Prepare(), SuspendedRestartOutcome::Restart);
  ASSERT_TRUE(RunOnceEntry(rig.memory).has_value());
  rig.memory.DeleteValue(kCu, kRunOnce, kRunOnceValueName);
  RestoreStartups(rig.items);
  SuspendDesktop(rig.registry, true);
  EXPECT_EQ(Differences(Everything(rig.memory), before), "");
}

TEST_F(SuspendedRestartTest, ASecondSuspendKeepsTheValuesParkedFirst) {
  Rig rig(dir_);
  const Dump before = Everything(rig.memory);
  ASSERT_EQ(rig.Prepare(), SuspendedRestartOutcome::Restart);
  ASSERT_EQ(rig.Prepare(), SuspendedRestartOutcome::Restart);
  RestoreStartups(rig.items);
  SuspendDesktop(rig.registry, true);
  RestoreStartups(rig.items);
  EXPECT_EQ(Differences(Everything(rig.memory), before), "");
}

}  // namespace
}  // namespace zarnix::system::restart
