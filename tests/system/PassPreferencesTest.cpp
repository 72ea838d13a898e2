// The preferences a pass takes from what the program saved on the machine.
#include "system/PassPreferences.h"

#include <gtest/gtest.h>

#include "infra/RegistryAccess.h"
#include "infra/Settings.h"
#include "platform/registry/MemoryRegistry.h"

namespace zarnix::system {
namespace {

using platform::RegRoot;
using platform::RegValue;

const std::string kExcluded = std::string(kSettingsKeyPath) + "\\Excluded";

void Put(platform::Registry& reg, const std::string& key, const std::string& name, const RegValue& v) {
  ASSERT_EQ(reg.CreateKey(RegRoot::LocalMachine, key), platform::kRegOk);
  ASSERT_EQ(reg.SetValue(RegRoot::LocalMachine, key, name, v), platform::kRegOk);
}

TEST(PassPreferences, SavedSettingsAndExclusionsInStoredOrder) {
  platform::MemoryRegistry reg;
  Put(reg, kSettingsKeyPath, "TB", RegValue::Dword(0));
  Put(reg, kSettingsKeyPath, "NoHugeDefrag", RegValue::Dword(0xFFFFFFFFu));
  Put(reg, kSettingsKeyPath, "DefragLim", RegValue::Dword(40));
  Put(reg, kSettingsKeyPath, "Tight", RegValue::String("e,D"));
  Put(reg, kSettingsKeyPath, "BlockWrites", RegValue::Dword(1));
  Put(reg, kExcluded, "0", RegValue::String(".jpg"));
  Put(reg, kExcluded, "1", RegValue::String("   "));  // blank: skipped
  Put(reg, kExcluded, "2", RegValue::String(std::string("d:\\My Documents\\Reports 2003  \0junk", 35)));
  Put(reg, kExcluded, "3", RegValue::Dword(7));  // not a text: skipped
  Put(reg, kExcluded, "4", RegValue::String("D:\\Big.iso"));

  for (const bool win9x : {true, false}) {
    const PassPreferences p = PassPreferencesOnMachine(reg, win9x);
    EXPECT_FALSE(p.StrategicPlacement);
    EXPECT_TRUE(p.NoHugeDefrag);
    EXPECT_EQ(p.DefragLim, 40);
    EXPECT_EQ(p.BlockWrites, win9x) << "BlockWrites counts on Windows 9x only";
    EXPECT_EQ(p.ExclusionList,
              (std::vector<std::string>{".jpg", "d:\\My Documents\\Reports 2003", "D:\\Big.iso"}));
    engine::EngineState s;
    ApplyPassPreferences(p, s);
    EXPECT_FALSE(s.StrategicPlacement);
    EXPECT_EQ(s.Tight, "E,D");
    EXPECT_EQ(s.ExclusionList, p.ExclusionList);
    s.BytesPerSector = 512;
    engine::SetLargeFileLimit(s);
    EXPECT_EQ(s.LargeFileLimit, 40 * 2048);
  }
}

TEST(PassPreferences, AMachineWithNothingSavedGetsTheDefaultsAndStaysUnwritten) {
  platform::MemoryRegistry reg;
  const PassPreferences p = PassPreferencesOnMachine(reg, true);
  EXPECT_TRUE(p.StrategicPlacement);
  EXPECT_FALSE(p.NoHugeDefrag);
  EXPECT_FALSE(p.BlockWrites);
  EXPECT_TRUE(p.Tight.empty());
  EXPECT_TRUE(p.ExclusionList.empty());
  EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, kSettingsKeyPath));
  EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, kExcluded));
}

// The window's settings are its copies in memory (read at start-up and
// changed by the dialog); the exclusions are read again for every pass.
TEST(PassPreferences, TheWindowsCopiesAndTheListStoredNow) {
  platform::MemoryRegistry reg;
  Infra infra;
  infra.services.registry = &reg;
  infra.Settings.TB = false;
  infra.Settings.Tight = "E";
  EXPECT_TRUE(PassPreferencesOf(infra).ExclusionList.empty());
  Put(reg, kExcluded, "0", RegValue::String(".mp3"));
  const PassPreferences p = PassPreferencesOf(infra);
  EXPECT_FALSE(p.StrategicPlacement);
  EXPECT_EQ(p.Tight, "E");
  EXPECT_EQ(p.ExclusionList, std::vector<std::string>{".mp3"});
}

}  // namespace
}  // namespace zarnix::system
