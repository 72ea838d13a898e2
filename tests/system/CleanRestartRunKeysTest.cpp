// Parking the Run-type keys and the services' start modes for a clean
// restart, and bringing them back, on an in-memory registry shaped like a
// machine's.
#include <gtest/gtest.h>

#include <map>

#include "platform/machine/WindowsKeys.h"
#include "platform/registry/MemoryRegistry.h"
#include "system/restart/RunKeys.h"

namespace zarnix::system::restart {
namespace {

using platform::RegRoot;
using platform::RegValue;
const RegRoot kLm = RegRoot::LocalMachine;
const RegRoot kCu = RegRoot::CurrentUser;

// Forwards to an in-memory registry; one change of the list (counted from
// the first) fails, as a registry file that cannot be written would.
class FailingRegistry final : public platform::Registry {
 public:
  explicit FailingRegistry(platform::Registry& inner) : inner_(inner) {}
  int failAt = -1;
  int Changes() const { return changes_; }
  bool KeyExists(RegRoot r, const std::string& p) override { return inner_.KeyExists(r, p); }
  platform::RegStatus CreateKey(RegRoot r, const std::string& p) override { return inner_.CreateKey(r, p); }
  platform::RegStatus DeleteKey(RegRoot r, const std::string& p) override { return inner_.DeleteKey(r, p); }
  std::optional<RegValue> GetValue(RegRoot r, const std::string& p, const std::string& n) override {
    return inner_.GetValue(r, p, n);
  }
  platform::RegStatus SetValue(RegRoot r, const std::string& p, const std::string& n, const RegValue& v) override {
    return Counted() ? platform::kRegWriteFault : inner_.SetValue(r, p, n, v);
  }
  platform::RegStatus DeleteValue(RegRoot r, const std::string& p, const std::string& n) override {
    return inner_.DeleteValue(r, p, n);
  }
  std::vector<std::string> ValueNames(RegRoot r, const std::string& p) override { return inner_.ValueNames(r, p); }
  std::vector<std::string> SubKeyNames(RegRoot r, const std::string& p) override { return inner_.SubKeyNames(r, p); }
  platform::RegStatus Apply(RegRoot r, const std::vector<platform::RegEdit>& edits) override {
    return Counted() ? platform::kRegWriteFault : inner_.Apply(r, edits);
  }

 private:
  bool Counted() { return changes_++ == failAt; }
  platform::Registry& inner_;
  int changes_ = 0;
};

using Dump = std::map<std::string, std::map<std::string, RegValue>>;

void DumpKey(platform::Registry& r, RegRoot root, const std::string& path, Dump& out, int depth = 0) {
  if (depth > 16) return;
  auto& values = out[std::to_string(static_cast<int>(root)) + ":" + path];
  for (const std::string& n : r.ValueNames(root, path)) values[n] = *r.GetValue(root, path, n);
  for (const std::string& k : r.SubKeyNames(root, path)) DumpKey(r, root, path + "\\" + k, out, depth + 1);
}

Dump Everything(platform::Registry& r) {
  Dump d;
  DumpKey(r, kLm, "Software", d);
  DumpKey(r, kLm, "System", d);
  DumpKey(r, kCu, "Software", d);
  return d;
}

const std::string kRun = std::string(kCurrentVersionBase) + "Run";
const std::string kRunOnce = std::string(kCurrentVersionBase) + "RunOnce";
const std::string kPolicyRun = std::string(kPoliciesBase) + "Run";

std::string Service(const std::string& name) { return std::string(kServicesKey) + "\\" + name; }

// An XP machine's startup entries: values of every type, an anti-virus
// entry, services of each kind, and the safe-boot list.
void FillXp(platform::Registry& r) {
  r.CreateKey(kLm, kRun);
  r.SetValue(kLm, kRun, "Tray", RegValue::String("C:\\PROGRA~1\\TRAY\\TRAY.EXE /min"));
  r.SetValue(kLm, kRun, "Guard", RegValue::String("C:\\NPROTECT\\GUARD.EXE"));
  r.SetValue(kLm, kRun, "Expand", RegValue::Expand("%SystemRoot%\\agent.exe"));
  r.SetValue(kLm, kRun, "Blob", RegValue::Binary({1, 2, 3}));
  r.CreateKey(kLm, kPolicyRun);
  r.SetValue(kLm, kPolicyRun, "Policy", RegValue::String("C:\\WINDOWS\\policy.exe"));
  r.CreateKey(kCu, kRun);
  r.SetValue(kCu, kRun, "Mail", RegValue::String("C:\\MAIL\\MAIL.EXE"));
  r.CreateKey(kCu, kRunOnce);
  r.SetValue(kCu, kRunOnce, "Once", RegValue::String("C:\\SETUP\\FINISH.EXE"));
  const struct {
    const char* name;
    std::uint32_t type, start;
  } services[] = {{"Spooler", 16, 2}, {"Themes", 32, 2}, {"Disabled", 16, 4}, {"Tcpip", 1, 1}, {"PlugPlay", 32, 2}};
  for (const auto& s : services) {
    r.CreateKey(kLm, Service(s.name));
    r.SetValue(kLm, Service(s.name), "Type", RegValue::Dword(s.type));
    r.SetValue(kLm, Service(s.name), "Start", RegValue::Dword(s.start));
  }
  r.CreateKey(kLm, std::string(kSafeBootMinimalKey) + "\\PlugPlay");
}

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
