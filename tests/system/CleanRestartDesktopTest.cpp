// The desktop extras switched off for a clean restart and brought back.
#include <gtest/gtest.h>

#include <map>

#include "infra/RegistryAccess.h"
#include "platform/registry/MemoryRegistry.h"
#include "system/restart/DesktopExtras.h"

namespace zarnix::system::restart {
namespace {

using platform::RegRoot;
using platform::RegValue;

const RegRoot kCu = RegRoot::CurrentUser;
const RegRoot kLm = RegRoot::LocalMachine;
const char* const kDesktop = "Control Panel\\Desktop";
const char* const kComp = "Software\\Microsoft\\Internet Explorer\\Desktop\\Components\\";
const char* const kSound = "AppEvents\\Schemes\\Apps\\.Default\\SystemStart\\.Current";
const char* const kVnet = "System\\CurrentControlSet\\Services\\VxD\\VNETSUP";

using Values = std::map<std::string, std::optional<RegValue>>;

Values Watched(platform::Registry& r) {
  return {{"wallpaper", r.GetValue(kCu, kDesktop, "Wallpaper")},
          {"pattern", r.GetValue(kCu, kDesktop, "Pattern")},
          {"comp1", r.GetValue(kCu, std::string(kComp) + "1", "Flags")},
          {"comp0", r.GetValue(kCu, std::string(kComp) + "0", "Flags")},
          {"sound", r.GetValue(kCu, kSound, "")},
          {"vxd", r.GetValue(kLm, kVnet, "StaticVxD")},
          {"vxd-", r.GetValue(kLm, kVnet, "StaticVxD-")}};
}

void Fill(platform::Registry& r) {
  r.CreateKey(kCu, kDesktop);
  r.SetValue(kCu, kDesktop, "Wallpaper", RegValue::String("C:\\WINDOWS\\Clouds.bmp"));
  r.SetValue(kCu, kDesktop, "Pattern", RegValue::String("(None)"));
  r.CreateKey(kCu, std::string(kComp) + "1");
  r.SetValue(kCu, std::string(kComp) + "1", "Flags", RegValue::Dword(0x2F));
  r.CreateKey(kCu, std::string(kComp) + "0");
  r.SetValue(kCu, std::string(kComp) + "0", "Flags", RegValue::Dword(2));
  r.CreateKey(kCu, kSound);
  r.SetValue(kCu, kSound, "", RegValue::String("C:\\WINDOWS\\MEDIA\\start.wav"));
  r.CreateKey(kLm, kVnet);
  r.SetValue(kLm, kVnet, "StaticVxD", RegValue::String("vnetsup.vxd"));
}

TEST(CleanRestartDesktop, SwitchedOffOnceAndBroughtBack) {
  platform::MemoryRegistry r;
  Fill(r);
  const Values before = Watched(r);
  ASSERT_TRUE(SuspendDesktop(r, false));
  const Values off = Watched(r);
  EXPECT_EQ(off.at("wallpaper"), RegValue::String(""));
  EXPECT_EQ(off.at("pattern"), RegValue::String(""));
  EXPECT_EQ(off.at("comp1"), RegValue::Dword(3));  // only the two lowest bits kept
  EXPECT_EQ(off.at("comp0"), RegValue::Dword(2));  // 3 or less: not changed
  EXPECT_EQ(off.at("sound"), RegValue::String(""));
  EXPECT_EQ(off.at("vxd"), std::nullopt);
  EXPECT_EQ(off.at("vxd-"), RegValue::String("vnetsup.vxd"));

  // A second suspend must not park the emptied values over the user's.
  ASSERT_TRUE(SuspendDesktop(r, false));
  EXPECT_EQ(Watched(r), off);

  ASSERT_TRUE(SuspendDesktop(r, true));
  EXPECT_EQ(Watched(r), before);
  EXPECT_EQ(r.GetValue(kLm, kSettingsKeyPath, "Restore"), RegValue::Dword(0));
  // Nothing parked any more: another restore changes nothing.
  r.SetValue(kCu, kDesktop, "Wallpaper", RegValue::String("C:\\new.bmp"));
  ASSERT_TRUE(SuspendDesktop(r, true));
  EXPECT_EQ(r.GetValue(kCu, kDesktop, "Wallpaper"), RegValue::String("C:\\new.bmp"));
}

TEST(CleanRestartDesktop, NothingToSwitchOffLeavesRestoreClear) {
  platform::MemoryRegistry r;
  r.CreateKey(kCu, kDesktop);
  r.SetValue(kCu, kDesktop, "Wallpaper", RegValue::String(""));
  ASSERT_TRUE(SuspendDesktop(r, false));
  const std::optional<RegValue> restore = r.GetValue(kLm, kSettingsKeyPath, "Restore");
  EXPECT_TRUE(!restore || restore->dword == 0);
}

}  // namespace
}  // namespace zarnix::system::restart
