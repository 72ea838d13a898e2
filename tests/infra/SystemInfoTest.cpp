/*
 * Checks the Windows version helpers against fixed OsVersion inputs. GetWinVersion sets the
 * edition flags in infra.System and returns the major version. CheckSystemRequirements turns the
 * version and service pack into a refusal message, or an empty string when the system is accepted.
 * GetServicePack reads the pack number. SysBench seeds the text the helpers read from the NT
 * CurrentVersion key, giving each case its own MemoryRegistry and a reset SystemState.
 */
#include <gtest/gtest.h>

#include "InfraFakes.h"
#include "platform/registry/MemoryRegistry.h"
#include "infra/Drives.h"
#include "infra/RegistryAccess.h"
#include "infra/WinVersion.h"

namespace zarnix {
namespace {

using platform::OsVersion;
using platform::PlatformId;
using platform::RegRoot;
using platform::RegValue;

struct SysBench : testing::Bench {
  platform::MemoryRegistry registry;
  SysBench() {
    infra.System = SystemState{};
    infra.services.registry = &registry;
  }
  // Creates the CurrentVersion key and stores one string value under it, such as ProductName or
  // CSDVersion.
  void NtValue(const std::string& name, const std::string& text) {
    registry.CreateKey(RegRoot::LocalMachine, kNtCurrentVersionKey);
    registry.SetValue(RegRoot::LocalMachine, kNtCurrentVersionKey, name, RegValue::String(text));
  }
};

// Each row gives an OsVersion, an optional ProductName, the expected major and minor, and the nine
// flags in the order listed below. A 5.0 NT version gets IsWinXP instead of IsWin2000 when
// ProductName names XP. The 9x editions differ by minor version, build and version text.
TEST(GetWinVersion, FlagsPerEdition) {
  struct Case {
    const char* edition;
    OsVersion v;
    const char* productName;
    std::int16_t major, minor;
    // NT, NT4, 2000, XP, OSR2, 98, 98SE, Me, 9xPreMe
    std::array<bool, 9> flags;
  };
  const Case cases[] = {
      {"95", {PlatformId::Windows9x, 4, 0, 950, ""}, "", 4, 0, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"95 OSR2", {PlatformId::Windows9x, 4, 0, 1111, " B"}, "", 4, 0, {0, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"98", {PlatformId::Windows9x, 4, 10, 0x040A07CE, ""}, "", 4, 10, {0, 0, 0, 0, 1, 1, 0, 0, 1}},
      {"98 SE", {PlatformId::Windows9x, 4, 10, 0x040A08AE, " A "}, "", 4, 10, {0, 0, 0, 0, 1, 1, 1, 0, 1}},
      {"Me", {PlatformId::Windows9x, 4, 90, 3000, ""}, "", 4, 90, {0, 0, 0, 0, 1, 1, 0, 1, 0}},
      {"NT4", {PlatformId::WindowsNt, 4, 0, 1381, ""}, "", 4, 0, {1, 1, 0, 0, 1, 0, 0, 0, 0}},
      {"2000", {PlatformId::WindowsNt, 5, 0, 2195, ""}, "Microsoft Windows 2000", 5, 0, {1, 0, 1, 0, 1, 0, 0, 0, 0}},
      {"5.0 named XP", {PlatformId::WindowsNt, 5, 0, 2195, ""}, "Microsoft Windows XP", 5, 0, {1, 0, 0, 1, 1, 0, 0, 0, 0}},
      {"XP", {PlatformId::WindowsNt, 5, 1, 2600, ""}, "", 5, 1, {1, 0, 0, 1, 1, 0, 0, 0, 0}},
      {"2003", {PlatformId::WindowsNt, 5, 2, 3790, ""}, "", 5, 2, {1, 0, 0, 1, 1, 0, 0, 0, 0}},
      {"Vista", {PlatformId::WindowsNt, 6, 0, 6000, ""}, "", 6, 0, {0, 0, 0, 0, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edition);
    SysBench b;
    if (*c.productName != '\0') b.NtValue("ProductName", c.productName);
    // Starts at -5 so the check proves that GetWinVersion writes the minor version.
    std::int16_t minor = -5;
    EXPECT_EQ(GetWinVersion(b.infra, c.v, minor), c.major);
    EXPECT_EQ(minor, c.minor);
    const SystemState& s = b.infra.System;
    const std::array<bool, 9> got = {s.IsWinNT, s.IsNt4,  s.IsWin2000, s.IsWinXP,     s.IsOsr2,
                                     s.IsWin98, s.IsWin98SE, s.IsWinMe, s.IsWin9xPreMe};
    EXPECT_EQ(got, c.flags);
  }
}

// Versions below 4 are refused outright. NT 4 needs Service Pack 4 and 5.0 needs Service Pack 2,
// read from CSDVersion, or from the OsVersion's own text when that value is missing. An empty
// CSDVersion counts as no pack.
TEST(CheckSystemRequirements, ServicePackLimits) {
  struct Case {
    OsVersion v;
    const char* csd;  // nullptr: no registry value
    const char* message;
  };
  const Case cases[] = {
      {{PlatformId::Windows9x, 3, 95, 0, ""}, nullptr, "Windows 9X/Me, 2000, or XP required"},
      {{PlatformId::WindowsNt, 3, 51, 1057, ""}, nullptr, "Windows 9X/Me, 2000, or XP required"},
      {{PlatformId::WindowsNt, 4, 0, 1381, ""}, "Service Pack 3", "Service Pack 4 (SP4) or above required"},
      {{PlatformId::WindowsNt, 4, 0, 1381, ""}, "Service Pack 6", ""},
      {{PlatformId::WindowsNt, 4, 0, 1381, "Service Pack 6"}, nullptr, ""},  // edition's own text
      {{PlatformId::WindowsNt, 5, 0, 2195, ""}, "", "Service Pack 2 (SP2) or above required"},
      {{PlatformId::WindowsNt, 5, 0, 2195, ""}, "Service Pack 1", "Service Pack 2 (SP2) or above required"},
      {{PlatformId::WindowsNt, 5, 0, 2195, ""}, "Service Pack 4", ""},
      {{PlatformId::WindowsNt, 5, 1, 2600, ""}, nullptr, ""},
      {{PlatformId::Windows9x, 4, 10, 2222, ""}, nullptr, ""},
  };
  for (const Case& c : cases) {
    SysBench b;
    if (c.csd != nullptr) b.NtValue("CSDVersion", c.csd);
    std::int16_t minor = 0;
    // Fills infra.System for this version before the requirement check runs.
    GetWinVersion(b.infra, c.v, minor);
    EXPECT_EQ(CheckSystemRequirements(b.infra, c.v), c.message)
        << c.v.major << "." << c.v.minor << " " << (c.csd ? c.csd : "-");
  }
}

// The number is read after the text: trailing letters are ignored, and a missing or non-numeric
// number gives 0.
TEST(GetServicePack, ReadsTheNumberAfterTheText) {
  const std::pair<const char*, std::int16_t> cases[] = {
      {"Service Pack 2", 2}, {"Service Pack 12", 12}, {"Service Pack", 0},
      {"", 0},               {"Service Pack 3a", 3},  {"Service Pack x", 0}};
  for (const auto& [text, sp] : cases) {
    SysBench b;
    b.NtValue("CSDVersion", text);
    EXPECT_EQ(GetServicePack(b.infra, OsVersion{}), sp) << text;
  }
}

// Index 2 selects D, and the & is dropped from the caption to form the title. After index 25,
// CurrentDrive is 0. Index 24, with no caption stored, is captioned "Z:".
TEST(Drives, SelectDriveSetsTheCurrentDrive) {
  SystemState s;
  s.DriveCaptions[2] = "&D: Data";
  SelectDrive(s, 2);
  EXPECT_EQ(s.CurrentDrive, 2);
  EXPECT_EQ(s.DriveTitle, "D: Data");
  EXPECT_EQ(s.DriveName, "D:");
  EXPECT_EQ(s.DriveRoot, "D:\\");
  SelectDrive(s, 0);
  EXPECT_EQ(s.DriveRoot, "A:\\");
  SelectDrive(s, 25);
  EXPECT_EQ(s.CurrentDrive, 0);
  EXPECT_EQ(DriveCaptionOf(s, 24), "Z:");
}

}  // namespace
}  // namespace zarnix
