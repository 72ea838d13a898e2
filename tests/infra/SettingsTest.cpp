/*
 * Exercises the startup settings layer against an in-memory registry. ReadStartupSettings,
 * GetSetting, SaveSetting and the list helpers read and write values under kSettingsKeyPath in the
 * local-machine root. The tests check both the SettingsState fields they fill and the raw values
 * left in the registry. SettingsBench points infra.services.registry at its own MemoryRegistry, so
 * each test starts from an empty machine. ReadOnlyRegistry swaps in a registry whose writes all
 * fail, to drive the error path through infra.Errors and ReportErrors.
 */
#include "infra/Settings.h"

#include <gtest/gtest.h>

#include "InfraFakes.h"
#include "platform/registry/MemoryRegistry.h"
#include "infra/RegistryAccess.h"
#include "infra/Report.h"

namespace zarnix {
namespace {

using platform::RegRoot;
using platform::RegValue;

// A registry that refuses every change, as for a user without the rights
// to write under HKEY_LOCAL_MACHINE.
class ReadOnlyRegistry final : public platform::Registry {
 public:
  // Backs the reads and starts empty; nothing in the test writes into it, so lookups find nothing
  // and the settings key has to be created, which fails.
  platform::MemoryRegistry inner;
  bool KeyExists(RegRoot r, const std::string& p) override { return inner.KeyExists(r, p); }
  // Every write path, for keys and values alike, answers kRegAccessDenied, while the read methods
  // forward to inner.
  platform::RegStatus CreateKey(RegRoot, const std::string&) override {
    return platform::kRegAccessDenied;
  }
  platform::RegStatus DeleteKey(RegRoot, const std::string&) override {
    return platform::kRegAccessDenied;
  }
  std::optional<RegValue> GetValue(RegRoot r, const std::string& p, const std::string& n) override {
    return inner.GetValue(r, p, n);
  }
  platform::RegStatus SetValue(RegRoot, const std::string&, const std::string&,
                               const RegValue&) override {
    return platform::kRegAccessDenied;
  }
  platform::RegStatus DeleteValue(RegRoot, const std::string&, const std::string&) override {
    return platform::kRegAccessDenied;
  }
  std::vector<std::string> ValueNames(RegRoot r, const std::string& p) override {
    return inner.ValueNames(r, p);
  }
  std::vector<std::string> SubKeyNames(RegRoot r, const std::string& p) override {
    return inner.SubKeyNames(r, p);
  }
};

// Wires a fresh MemoryRegistry into the bench's services. Stored and Put go straight to that
// registry, not through the settings code, so a test can seed values before a read and inspect
// what a save wrote.
struct SettingsBench : testing::Bench {
  platform::MemoryRegistry registry;
  SettingsBench() { infra.services.registry = &registry; }
  std::optional<RegValue> Stored(const std::string& name) {
    return registry.GetValue(RegRoot::LocalMachine, kSettingsKeyPath, name);
  }
  // Creates the settings key before setting the value, so seeding also works on an empty registry.
  void Put(const std::string& name, const RegValue& v) {
    registry.CreateKey(RegRoot::LocalMachine, kSettingsKeyPath);
    registry.SetValue(RegRoot::LocalMachine, kSettingsKeyPath, name, v);
  }
};

// Runs a first start once each for plain NT, NT 4 and 9x on an empty registry, and checks that
// every listed default was written with its stored type.
TEST(Settings, FirstStartStoresEveryDefault) {
  struct Edition {
    bool nt4;
    bool win9x;
  };
  for (const Edition ed : {Edition{false, false}, Edition{true, false}, Edition{false, true}}) {
    SettingsBench b;
    // Resets the system flags so that only the two set below differ between editions.
    b.infra.System = SystemState{};
    b.infra.System.IsWinNT = !ed.win9x;
    b.infra.System.IsNt4 = ed.nt4;
    ReadStartupSettings(b.infra, true);
    // A new machine has no settings key: it is created, nothing fails.
    EXPECT_FALSE(b.infra.Errors.CancelRequested);
    // The 0xFFFFFFFF defaults are the stored form of -1; SettingsState reads them back as true
    // flags and as an Interval of -1, as the checks at the end show.
    const std::pair<const char*, RegValue> expected[] = {
        {"Height", RegValue::Dword(0)},
        {"Width", RegValue::Dword(0)},
        {"BigMegs", RegValue::Dword(5)},
        {"NoHugeDefrag", RegValue::Dword(0)},
        {"DefragLim", RegValue::Dword(0)},
        {"FU", RegValue::Dword(0xFFFFFFFFu)},
        // Saved by the first-use rule on NT 4 (as 1), else the default.
        {"TB", RegValue::Dword(ed.nt4 ? 1u : 0xFFFFFFFFu)},
        {"SR", RegValue::String("")},
        {"AutoDefrag", RegValue::String("")},
        {"BatchDefrag", RegValue::String("")},
        {"BatchOff", RegValue::Dword(0)},
        {"HiberState", RegValue::Dword(0)},
        {"Interval", RegValue::Dword(0xFFFFFFFFu)},
        {"Restart", RegValue::Dword(0)},
        {"SSD", RegValue::String("")},
        {"Tight", RegValue::String("")},
        {"Tips", RegValue::Dword(0xFFFFFFFFu)},
        {"WindowType", RegValue::Dword(0)},
        {"Restore", RegValue::Dword(0)},
        {"Ver", RegValue::String("Zarnix version 7.22")},
    };
    for (const auto& [name, value] : expected) {
      const auto stored = b.Stored(name);
      ASSERT_TRUE(stored.has_value()) << name;
      EXPECT_EQ(*stored, value) << name;
    }
    // BlockWrites is written only for 9x, where IsWinNT is false.
    EXPECT_EQ(b.Stored("BlockWrites").has_value(), ed.win9x);
    if (ed.win9x) {
      EXPECT_EQ(*b.Stored("BlockWrites"), RegValue::Dword(0));
    }
    const SettingsState& s = b.infra.Settings;
    EXPECT_TRUE(s.FU && s.TB && s.Tips);
    EXPECT_EQ(s.Interval, -1);
    EXPECT_EQ(s.BigMegs, 5);
    EXPECT_EQ(s.Ver, "Zarnix version 7.22");
  }
}

// Seeded values replace the defaults on a read, except Ver, which is rewritten to the current
// version text even though an older one was stored.
TEST(Settings, StoredValuesWinOverDefaults) {
  SettingsBench b;
  b.Put("BigMegs", RegValue::Dword(50));
  b.Put("FU", RegValue::Dword(0));
  b.Put("Tips", RegValue::Dword(1));
  b.Put("Interval", RegValue::Dword(0x00070007u));  // a 16-bit setting takes the low half
  b.Put("Tight", RegValue::String("DE"));
  b.Put("Ver", RegValue::String("Zarnix version 7.10"));
  ReadStartupSettings(b.infra, true);
  const SettingsState& s = b.infra.Settings;
  EXPECT_EQ(s.BigMegs, 50);
  EXPECT_FALSE(s.FU);
  EXPECT_TRUE(s.Tips);
  EXPECT_EQ(s.Interval, 7);
  EXPECT_EQ(s.Tight, "DE");
  EXPECT_EQ(*b.Stored("Ver"), RegValue::String("Zarnix version 7.22"));
}

// SaveSetting stores a bool as Dword 1. The first read after it sees Restart true and the next
// read sees it false, so a saved restart affects a single start.
TEST(Settings, RestartActsForExactlyOneStart) {
  SettingsBench b;
  SaveSetting(b.infra, "Restart", true);
  EXPECT_EQ(*b.Stored("Restart"), RegValue::Dword(1));
  ReadStartupSettings(b.infra, true);
  EXPECT_TRUE(b.infra.Settings.Restart);
  ReadStartupSettings(b.infra, true);
  EXPECT_FALSE(b.infra.Settings.Restart);
}

// With noArgs false and a VmStage of 1, 2, 3 or -1, the read skips the schedule settings. Interval
// stays at -1 despite the stored 7, Restart reads false, AutoDefrag is not written, and the stored
// Restart of 1 remains.
TEST(Settings, RestartStageSkipsTheScheduleGroup) {
  for (const std::int32_t stage : {1, 2, 3, -1}) {
    SettingsBench b;
    b.Put("Interval", RegValue::Dword(7));
    b.Put("Restart", RegValue::Dword(1));
    b.infra.Mode.VmStage = stage;
    ReadStartupSettings(b.infra, false);
    EXPECT_EQ(b.infra.Settings.Interval, -1);
    EXPECT_FALSE(b.infra.Settings.Restart);
    EXPECT_FALSE(b.Stored("AutoDefrag").has_value());
    EXPECT_EQ(*b.Stored("Restart"), RegValue::Dword(1));  // left for the real start
  }
  // Stage 4 takes the full path, so AutoDefrag's default gets written.
  SettingsBench last;
  last.infra.Mode.VmStage = 4;
  ReadStartupSettings(last.infra, false);
  EXPECT_TRUE(last.Stored("AutoDefrag").has_value());
}

// Each case lists the NT flag, noArgs, unattended, and whether the stored BlockWrites of 1 is
// expected to be read. On NT it is never read. On 9x it is read with no arguments even when
// unattended, or when attended with arguments, and skipped only for an unattended start with
// arguments.
TEST(Settings, BlockWritesOnlyOnWindows9x) {
  struct Case {
    bool nt;
    bool noArgs;
    bool unattended;
    bool read;
  };
  const Case cases[] = {{true, true, false, false},
                        {false, true, true, true},
                        {false, false, false, true},
                        {false, false, true, false}};
  for (const Case& c : cases) {
    SettingsBench b;
    b.infra.System.IsWinNT = c.nt;
    b.infra.Mode.Unattended = c.unattended;
    b.Put("BlockWrites", RegValue::Dword(1));
    ReadStartupSettings(b.infra, c.noArgs);
    EXPECT_EQ(b.infra.Settings.BlockWrites, c.read);
  }
}

// A 450-character text comes back as its first 299 characters rather than the default, and the
// registry copy keeps all 450.
TEST(Settings, LongTextIsCutNeverReplaced) {
  SettingsBench b;
  const std::string longText(450, 'x');
  b.Put("SR", RegValue::String(longText));
  std::string value = "before";
  GetSetting(b.infra, "SR", value, "default");
  EXPECT_EQ(value, std::string(299, 'x'));
  EXPECT_EQ(b.Stored("SR")->text, longText);  // the stored value is untouched
}

// The read stops at the first NUL, so "DE\0junk" yields "DE"; an expand-string value is read as
// plain text.
TEST(Settings, TextEndsAtItsFirstNul) {
  SettingsBench b;
  b.Put("Tight", RegValue::String(std::string("DE\0junk", 7)));
  b.Put("TMP", RegValue::Expand("C:\\TEMP"));
  std::string tight;
  std::string tmp;
  GetSetting(b.infra, "Tight", tight, "");
  GetSetting(b.infra, "TMP", tmp, "");
  EXPECT_EQ(tight, "DE");
  EXPECT_EQ(tmp, "C:\\TEMP");
}

// An int16 of -1 is stored sign-extended as 0xFFFFFFFF and reads back as -1; a bool true is stored
// as 1.
TEST(Settings, FlagsAndNumbersRoundTrip) {
  SettingsBench b;
  SaveSetting(b.infra, "BatchOff", true);
  SaveSetting(b.infra, "DefragLim", std::int32_t{999});
  SaveSetting(b.infra, "Interval", std::int16_t{-1});
  SaveSetting(b.infra, "SSD", "C:\\");
  EXPECT_EQ(*b.Stored("BatchOff"), RegValue::Dword(1));
  EXPECT_EQ(*b.Stored("Interval"), RegValue::Dword(0xFFFFFFFFu));
  EXPECT_EQ(*b.Stored("SSD"), RegValue::String("C:\\"));
  bool flag = false;
  std::int32_t lim = 0;
  std::int16_t interval = 0;
  std::string ssd;
  GetSetting(b.infra, "BatchOff", flag, false);
  GetSetting(b.infra, "DefragLim", lim, 0);
  GetSetting(b.infra, "Interval", interval, std::int16_t{5});
  GetSetting(b.infra, "SSD", ssd, "");
  EXPECT_TRUE(flag);
  EXPECT_EQ(lim, 999);
  EXPECT_EQ(interval, -1);
  EXPECT_EQ(ssd, "C:\\");
}

// A string where a number is wanted counts as missing: the variable gets the default 5, and the
// default replaces the stored string.
TEST(Settings, AValueOfAnotherTypeTakesTheDefault) {
  SettingsBench b;
  b.Put("BigMegs", RegValue::String("12"));
  std::int32_t megs = 0;
  GetSetting(b.infra, "BigMegs", megs, 5);
  EXPECT_EQ(megs, 5);
  EXPECT_EQ(*b.Stored("BigMegs"), RegValue::Dword(5));
}

// With writes refused, GetSetting leaves the variable untouched and sets CancelRequested. The
// later SaveSetting reports nothing. The paging read fails with RegistryFault and ErrorSource
// "GPO", and ReportErrors then shows exactly one message.
TEST(Settings, UnwritableRegistryStopsWithoutTouchingTheVariable) {
  SettingsBench b;
  ReadOnlyRegistry readOnly;  // the key cannot be created
  b.infra.services.registry = &readOnly;
  std::int32_t height = 77;
  GetSetting(b.infra, "Height", height, 0);
  EXPECT_EQ(height, 77);
  EXPECT_TRUE(b.infra.Errors.CancelRequested);
  SaveSetting(b.infra, "Height", std::int32_t{5});  // silent
  std::vector<std::string> table;
  EXPECT_FALSE(ReadPagingSetting(b.infra, "PagingIn", table));
  EXPECT_TRUE(b.infra.Errors.RegistryFault);
  EXPECT_EQ(b.infra.Errors.ErrorSource, "GPO");
  ReportErrors(b.infra, true);
  ASSERT_EQ(b.Shown().size(), 1u);
  EXPECT_EQ(b.Shown()[0].text, "Error accessing registry");
}

// SaveListSetting keeps entries up to the first empty string, dropping it and everything after it.
// ReadPagingSetting applies the same cut when reading, and ReadListValue's last argument caps how
// many entries it takes.
TEST(Settings, ListValuesStopAtTheFirstEmptyString) {
  SettingsBench b;
  SaveListSetting(b.infra, "PagingIn", {"C:\\pagefile.sys 256 512", "D:\\x 1 2", "", "after"});
  EXPECT_EQ(b.Stored("PagingIn")->strings.size(), 2u);
  b.Put("PagingOut", RegValue::Multi({"a", "b", "", "c"}));
  std::vector<std::string> table;
  EXPECT_TRUE(ReadPagingSetting(b.infra, "PagingOut", table));
  EXPECT_EQ(table, (std::vector<std::string>{"a", "b"}));
  RegKey key;
  ASSERT_TRUE(OpenSettingsKey(b.infra, key));
  std::vector<std::string> one;
  EXPECT_TRUE(ReadListValue(b.infra, key, "PagingOut", one, 1));
  EXPECT_EQ(one, (std::vector<std::string>{"a"}));
  // DeleteValue returns 0 when the value existed and a nonzero code once it is gone.
  EXPECT_EQ(DeleteValue(b.infra, key, "PagingOut"), 0);
  EXPECT_EQ(DeleteValue(b.infra, key, "PagingOut"), 2);
}

// A zero dimension is not stored, and an unattended run stores neither dimension, leaving the
// earlier 6000 in place.
TEST(Settings, WindowSizeIsKeptOnlyWhenKnownAndAttended) {
  SettingsBench b;
  SaveWindowSize(b.infra, 6000, 0);
  EXPECT_EQ(*b.Stored("Height"), RegValue::Dword(6000));
  EXPECT_FALSE(b.Stored("Width").has_value());
  b.infra.Mode.Unattended = true;
  SaveWindowSize(b.infra, 1, 2);
  EXPECT_EQ(*b.Stored("Height"), RegValue::Dword(6000));
}

// LargeFileLimit takes the cluster size in bytes and gives 0x7FFFFFFF when no limit is set. With
// NoHugeDefrag on and DefragLim 100, the limit works out as 100 × 1048576 bytes: 204800 clusters
// of 512 bytes, or 25600 of 4096.
TEST(Settings, LargeFileLimit) {
  SettingsState s;
  EXPECT_EQ(s.LargeFileLimit(512), 0x7FFFFFFF);
  s.NoHugeDefrag = true;
  s.DefragLim = 100;
  EXPECT_EQ(s.LargeFileLimit(512), 204800);
  EXPECT_EQ(s.LargeFileLimit(4096), 25600);
}

}  // namespace
}  // namespace zarnix
