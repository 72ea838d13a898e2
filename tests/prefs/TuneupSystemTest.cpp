// The system tune-up page: DLL unloading and the resident core on the NT
// family; conservative swapfile use in SYSTEM.INI and the file-name cache
// profiles on Windows 9x.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include "platform/machine/WindowsKeys.h"
#include "tests/prefs/TuneupTestMachine.h"

namespace zarnix::prefs::test {
namespace {

using platform::Edition;
using platform::RegRoot;
using platform::RegValue;

const std::string kLocalMachine = "HKEY_LOCAL_MACHINE";
// This key's default value holds "1" or "0" as a string.
const std::string kUnloadKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AlwaysUnloadDll";
const std::string kMemory = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
const std::string kTemplates = platform::kFsTemplatesKey;

// Shorthand for TuneupMachine::Control, used for every widget lookup in this file.
template <typename W>
W* SystemChild(QWidget& d, const std::string& name) {
  return TuneupMachine::Control<W>(d, name);
}

// The NT page hides the cache combo and opens with Apply disabled. The two settings are switched
// on, then off in a second run after Reset, so each run shows what the run before it stored.
TEST(TuneupSystem, NtWritesDllUnloadingAndResidentCoreAndShowsThemAgain) {
  TuneupMachine m(Edition::WinXP);
  const auto out = m.Run("Tuneup", [](QWidget& d) {
    EXPECT_FALSE(SystemChild<QCheckBox>(d, "TuneChk(0)")->isChecked());
    EXPECT_FALSE(SystemChild<QCheckBox>(d, "TuneChk(11)")->isChecked());
    EXPECT_FALSE(SystemChild<QComboBox>(d, "Combo(5)")->isVisible());
    EXPECT_FALSE(SystemChild<QPushButton>(d, "TuneCmd(0)")->isEnabled());
    SystemChild<QCheckBox>(d, "TuneChk(0)")->click();
    SystemChild<QCheckBox>(d, "TuneChk(11)")->click();
    SystemChild<QPushButton>(d, "TuneCmd(0)")->click();
  });
  EXPECT_TRUE(out.closed);
  EXPECT_FALSE(out.results.CancelRequested);
  // An empty name addresses the key's default value.
  EXPECT_EQ(m.Value(kLocalMachine, kUnloadKey, ""), "\"1\"");
  EXPECT_EQ(m.Value(kLocalMachine, kMemory, "DisablePagingExecutive"), "dword:00000001");
  m.Reset();
  m.Run("Tuneup", [](QWidget& d) {
    EXPECT_TRUE(SystemChild<QCheckBox>(d, "TuneChk(0)")->isChecked());
    EXPECT_TRUE(SystemChild<QCheckBox>(d, "TuneChk(11)")->isChecked());
    SystemChild<QCheckBox>(d, "TuneChk(0)")->click();
    SystemChild<QCheckBox>(d, "TuneChk(11)")->click();
    SystemChild<QPushButton>(d, "TuneCmd(0)")->click();
  });
  EXPECT_EQ(m.Value(kLocalMachine, kUnloadKey, ""), "\"0\"");
  EXPECT_EQ(m.Value(kLocalMachine, kMemory, "DisablePagingExecutive"), "dword:00000000");

  // A stored number other than 0 or 1 shows as on.
  ASSERT_EQ(m.Registry().SetValue(RegRoot::LocalMachine, kMemory, "DisablePagingExecutive", RegValue::Dword(2)),
            platform::kRegOk);
  // TuneCmd(1) cancels, so the stored 2 stays as it is.
  m.Run("Tuneup", [](QWidget& d) {
    EXPECT_TRUE(SystemChild<QCheckBox>(d, "TuneChk(11)")->isChecked());
    SystemChild<QPushButton>(d, "TuneCmd(1)")->click();
  });
}

// Checking the box inserts ConservativeSwapfileUsage=1 after the last line of [386Enh], before the
// blank line in front of [drivers]. Spacing, the comment and the missing final CRLF are kept.
// Clearing the box removes that one line and gives back the exact original bytes.
TEST(TuneupSystem, SwapfileSettingChangesOnlyItsLineOfSystemIni) {
  TuneupMachine m(Edition::Win98SE);
  // A SYSTEM.INI as the user left it: odd spacing, a comment, no end after
  // the last line.
  const std::string before =
      "[boot]\r\nshell=Explorer.exe\r\n\r\n[386Enh]\r\n  woafont = dosapp.fon\r\n; keep me\r\n"
      "device=*vshare\r\n\r\n[drivers]\r\nwave=mmdrv.dll";
  // Binary mode writes the CRLFs exactly as given.
  std::ofstream(m.SystemIni(), std::ios::binary) << before;
  auto swap = [&](bool expectChecked) {
    return m.Run("Tuneup", [&](QWidget& d) {
      EXPECT_TRUE(SystemChild<QCheckBox>(d, "TuneChk(1)")->isEnabled());
      EXPECT_EQ(SystemChild<QCheckBox>(d, "TuneChk(1)")->isChecked(), expectChecked);
      SystemChild<QCheckBox>(d, "TuneChk(1)")->click();
      SystemChild<QPushButton>(d, "TuneCmd(0)")->click();
    });
  };
  EXPECT_TRUE(swap(false).closed);
  EXPECT_EQ(ReadFile(m.SystemIni()),
            "[boot]\r\nshell=Explorer.exe\r\n\r\n[386Enh]\r\n  woafont = dosapp.fon\r\n; keep me\r\n"
            "device=*vshare\r\nConservativeSwapfileUsage=1\r\n\r\n[drivers]\r\nwave=mmdrv.dll");
  m.Reset();
  EXPECT_TRUE(swap(true).closed);
  EXPECT_EQ(ReadFile(m.SystemIni()), before);
}

TEST(TuneupSystem, Windows95DisablesTheSwapfileBoxAndApplyRemovesTheSetting) {
  TuneupMachine m(Edition::Win95);
  // Windows 95 with the setting already present.
  std::ofstream(m.SystemIni(), std::ios::binary) << "[386Enh]\r\nConservativeSwapfileUsage=1\r\nx=y\r\n";
  m.Run("Tuneup", [](QWidget& d) {
    EXPECT_FALSE(SystemChild<QCheckBox>(d, "TuneChk(1)")->isEnabled());
    EXPECT_FALSE(SystemChild<QCheckBox>(d, "TuneChk(1)")->isChecked());
    // The swapfile box cannot be clicked here, so another box is changed to enable Apply.
    SystemChild<QCheckBox>(d, "TuneChk(0)")->click();
    SystemChild<QPushButton>(d, "TuneCmd(0)")->click();
  });
  // The setting is removed even though its disabled box was never touched. The other line of the
  // section stays.
  EXPECT_EQ(ReadFile(m.SystemIni()), "[386Enh]\r\nx=y\r\n");
}

TEST(TuneupSystem, CustomCacheValuesAreWrittenAsDwordsAndShownAgain) {
  TuneupMachine m(Edition::Win98SE);
  const auto out = m.Run("Tuneup", [](QWidget& d) {
    // A new machine runs the "Desktop" profile, whose values are built in.
    auto* profile = SystemChild<QComboBox>(d, "Combo(5)");
    EXPECT_EQ(profile->currentText(), "Desktop");
    EXPECT_EQ(SystemChild<QLineEdit>(d, "Txt(7)")->text(), "677");
    EXPECT_EQ(SystemChild<QLineEdit>(d, "Txt(8)")->text(), "32");
    EXPECT_FALSE(SystemChild<QLineEdit>(d, "Txt(7)")->isEnabled());
    EXPECT_FALSE(SystemChild<QPushButton>(d, "TuneCmd(0)")->isEnabled());
    profile->setCurrentIndex(0);  // "Custom": no values yet, so the scroll minimums
    EXPECT_EQ(SystemChild<QLineEdit>(d, "Txt(7)")->text(), "337");
    EXPECT_EQ(SystemChild<QLineEdit>(d, "Txt(8)")->text(), "16");
    EXPECT_TRUE(SystemChild<QLineEdit>(d, "Txt(7)")->isEnabled());
    // Typing drives the scroll bar, and the next steps show that scrolling drives the text.
    SystemChild<QLineEdit>(d, "Txt(7)")->setText("1000");
    EXPECT_EQ(SystemChild<QScrollBar>(d, "HScroll1(0)")->value(), 1000);
    SystemChild<QScrollBar>(d, "HScroll1(1)")->setValue(48);
    EXPECT_EQ(SystemChild<QLineEdit>(d, "Txt(8)")->text(), "48");
    SystemChild<QPushButton>(d, "TuneCmd(0)")->click();
  });
  EXPECT_TRUE(out.closed);
  EXPECT_FALSE(out.results.CancelRequested);
  // 0x3e8 is 1000 and 0x30 is 48, stored as dwords.
  EXPECT_EQ(m.Value(kLocalMachine, kTemplates + "\\Custom", "NameCache"), "dword:000003e8");
  EXPECT_EQ(m.Value(kLocalMachine, kTemplates + "\\Custom", "PathCache"), "dword:00000030");
  EXPECT_EQ(m.Value(kLocalMachine, kTemplates + "\\Custom", ""), "\"Custom settings\"");
  // The default value of the templates key names the active profile.
  EXPECT_EQ(m.Value(kLocalMachine, kTemplates, ""), "\"Custom\"");
  m.Reset();
  m.Run("Tuneup", [](QWidget& d) {
    EXPECT_EQ(SystemChild<QComboBox>(d, "Combo(5)")->currentText(), "Custom");
    EXPECT_EQ(SystemChild<QLineEdit>(d, "Txt(7)")->text(), "1000");
    EXPECT_EQ(SystemChild<QScrollBar>(d, "HScroll1(1)")->value(), 48);
    SystemChild<QPushButton>(d, "TuneCmd(1)")->click();
  });
}

// The range is 337 to 2729. Typing 5000 moves the scroll bar to 2729 but leaves the text. Apply
// then corrects the text and stays open. Nothing is written, so Desktop is still active and Custom
// has no NameCache.
TEST(TuneupSystem, ATypedValueOutsideItsRangeIsCorrectedAndNothingIsMadeActive) {
  TuneupMachine m(Edition::Win98SE);
  const auto out = m.Run("Tuneup", [](QWidget& d) {
    SystemChild<QComboBox>(d, "Combo(5)")->setCurrentIndex(0);
    SystemChild<QLineEdit>(d, "Txt(7)")->setText("5000");
    EXPECT_EQ(SystemChild<QScrollBar>(d, "HScroll1(0)")->value(), 2729);
    EXPECT_EQ(SystemChild<QLineEdit>(d, "Txt(7)")->text(), "5000");
    SystemChild<QPushButton>(d, "TuneCmd(0)")->click();
    EXPECT_EQ(SystemChild<QLineEdit>(d, "Txt(7)")->text(), "2729");
  });
  EXPECT_FALSE(out.closed);
  EXPECT_EQ(m.Value(kLocalMachine, kTemplates, ""), "\"Desktop\"");
  EXPECT_FALSE(m.Value(kLocalMachine, kTemplates + "\\Custom", "NameCache").has_value());
}

// Binary data is read low byte first. The bytes a9 0a give 0x0aa9 = 2729, and bytes after the
// fourth are ignored. The bytes 51 01 give 337, and 00 04 give 1024. A dword is read as it is.
TEST(TuneupSystem, CacheValuesAreReadFromTheirFirstFourBytes) {
  struct Case {
    const char* profile;
    RegValue stored;
    const char* shown;
  };
  const Case cases[] = {
      {"Server", RegValue::Binary({0xa9, 0x0a, 0x00, 0x00, 0xff, 0xff, 0xff}), "2729"},
      {"Mobile", RegValue::Binary({0x51, 0x01}), "337"},
      {"Server", RegValue::Dword(1200), "1200"},
      // A profile of another name is a fifth entry, and editable.
      {"Turbo", RegValue::Binary({0x00, 0x04}), "1024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    TuneupMachine m(Edition::Win98);
    const std::string key = kTemplates + "\\" + c.profile;
    ASSERT_EQ(m.Registry().CreateKey(RegRoot::LocalMachine, key), platform::kRegOk);
    ASSERT_EQ(m.Registry().SetValue(RegRoot::LocalMachine, key, "NameCache", c.stored), platform::kRegOk);
    ASSERT_EQ(m.Registry().SetValue(RegRoot::LocalMachine, kTemplates, "", RegValue::String(c.profile)),
              platform::kRegOk);
    // Built-in profile names give four combo entries and fixed, disabled values. Any other name
    // adds a fifth entry that can be edited.
    const bool fifth = std::string(c.profile) == "Turbo";
    m.Run("Tuneup", [&](QWidget& d) {
      auto* profile = SystemChild<QComboBox>(d, "Combo(5)");
      EXPECT_EQ(profile->currentText(), c.profile);
      EXPECT_EQ(profile->count(), fifth ? 5 : 4);
      EXPECT_EQ(SystemChild<QLineEdit>(d, "Txt(7)")->text(), c.shown);
      EXPECT_EQ(SystemChild<QLineEdit>(d, "Txt(7)")->isEnabled(), fifth);
      // The cancel, so each case leaves its stored value untouched.
      SystemChild<QPushButton>(d, "TuneCmd(1)")->click();
    });
  }
}

}  // namespace
}  // namespace zarnix::prefs::test
