// The display and MFT tune-up pages, and what every tune-up page does when
// it is cancelled or cannot write.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <functional>

#include "platform/machine/WindowsKeys.h"
#include "tests/prefs/TuneupTestMachine.h"

namespace zarnix::prefs::test {
namespace {

using platform::Edition;
using platform::RegRoot;
using platform::RegValue;

// Root names are written as text because Value and RegFile take the root as a string, spelled as
// in an exported registry file.
const std::string kCu = "HKEY_CURRENT_USER";
// NoSplash is written under this key for the main identity. The test without "Last User ID" shows
// that nothing is written here when no identity is current.
const std::string kIdentityVersion =
    std::string("Identities\\") + platform::kMainIdentityId + "\\" + platform::kOutlookExpressKey + "\\5.0";

// Shorthand for TuneupMachine::Control, so that each widget lookup by object name fits on one
// line.
template <typename W>
W* C(QWidget& d, const std::string& name) {
  return TuneupMachine::Control<W>(d, name);
}

// Both steps run on one machine, in this order. The first step opens with all three boxes clear
// and checks them. Reset leaves the registry as it was written, so the second step opens with the
// boxes checked and clears them. Swapping the steps would break the isChecked expectations.
TEST(TuneupDisplay, BoxesWriteTheirNumbersAndShowThemAgain) {
  TuneupMachine m(Edition::WinXP);
  // A second identity version: the splash setting goes to every one.
  const std::string second =
      std::string("Identities\\") + platform::kMainIdentityId + "\\" + platform::kOutlookExpressKey + "\\6.0";
  // The key has to exist before the page opens, so that the page finds it and writes NoSplash to
  // it as well.
  ASSERT_EQ(m.Registry().CreateKey(RegRoot::CurrentUser, second), platform::kRegOk);
  struct Step {
    bool check;
    const char *balloons, *splash, *messenger;
  };
  // Each Step gives the state of the boxes after the clicks and the data expected. Hiding writes
  // balloons 0, splash 1 and messenger 2. Showing writes balloons 1, splash 0 and messenger 0.
  for (const Step& s : {Step{true, "dword:00000000", "dword:00000001", "dword:00000002"},
                        Step{false, "dword:00000001", "dword:00000000", "dword:00000000"}}) {
    SCOPED_TRACE(s.check ? "checked" : "unchecked");
    m.Reset();
    const auto out = m.Run("Display", [&](QWidget& d) {
      // Apply starts disabled and becomes enabled only after a change, so it is checked before any
      // box is clicked.
      EXPECT_FALSE(C<QPushButton>(d, "TuneCmd(8)")->isEnabled());
      for (const char* box : {"TuneChk(8)", "TuneChk(9)", "TuneChk(10)"}) {
        EXPECT_EQ(C<QCheckBox>(d, box)->isChecked(), !s.check) << box;
        C<QCheckBox>(d, box)->click();
      }
      C<QPushButton>(d, "TuneCmd(8)")->click();
    });
    // A successful Apply closes the page and does not report a cancel.
    EXPECT_TRUE(out.closed);
    EXPECT_FALSE(out.results.CancelRequested);
    EXPECT_EQ(m.Value(kCu, platform::kExplorerAdvancedKey, "EnableBalloonTips"), s.balloons);
    EXPECT_EQ(m.Value(kCu, kIdentityVersion, "NoSplash"), s.splash);
    EXPECT_EQ(m.Value(kCu, second, "NoSplash"), s.splash);
    EXPECT_EQ(m.Value(kCu, platform::kOutlookExpressKey, "Hide Messenger"), s.messenger);
  }
}

// These cases store raw values and read the boxes. Balloons read as hidden only for dword 0: both
// dword 5 and the string "0" read as shown. Splash reads as hidden for 1 and 7 but not for 0.
// Messenger reads as hidden for 2 but not for 1 or 0.
TEST(TuneupDisplay, ReadingsOfStoredNumbers) {
  struct Case {
    RegValue balloons, splash, messenger;
    bool hideBalloons, hideSplash, hideMessenger;
  };
  const Case cases[] = {
      {RegValue::Dword(0), RegValue::Dword(1), RegValue::Dword(2), true, true, true},
      {RegValue::Dword(5), RegValue::Dword(7), RegValue::Dword(1), false, true, false},
      {RegValue::String("0"), RegValue::Dword(0), RegValue::Dword(0), false, false, false},
  };
  TuneupMachine m(Edition::Win2000);
  for (const Case& c : cases) {
    m.Registry().SetValue(RegRoot::CurrentUser, platform::kExplorerAdvancedKey, "EnableBalloonTips", c.balloons);
    m.Registry().SetValue(RegRoot::CurrentUser, kIdentityVersion, "NoSplash", c.splash);
    m.Registry().SetValue(RegRoot::CurrentUser, platform::kOutlookExpressKey, "Hide Messenger", c.messenger);
    m.Run("Display", [&](QWidget& d) {
      EXPECT_EQ(C<QCheckBox>(d, "TuneChk(8)")->isChecked(), c.hideBalloons);
      EXPECT_EQ(C<QCheckBox>(d, "TuneChk(9)")->isChecked(), c.hideSplash);
      EXPECT_EQ(C<QCheckBox>(d, "TuneChk(10)")->isChecked(), c.hideMessenger);
      // TuneCmd(7) is this page's cancel. The reading writes nothing, so each case sees only the
      // values it stored.
      C<QPushButton>(d, "TuneCmd(7)")->click();
    });
  }
}

TEST(TuneupDisplay, WithoutAnIdentityOnlyTheOtherValuesAreWritten) {
  TuneupMachine m(Edition::WinXP);
  // Deleting "Last User ID" leaves the page with no current identity.
  ASSERT_EQ(m.Registry().DeleteValue(RegRoot::CurrentUser, platform::kIdentitiesKey, "Last User ID"),
            platform::kRegOk);
  m.Run("Display", [](QWidget& d) {
    C<QCheckBox>(d, "TuneChk(9)")->click();
    C<QCheckBox>(d, "TuneChk(10)")->click();
    C<QPushButton>(d, "TuneCmd(8)")->click();
  });
  // The splash box was clicked, but with no identity no NoSplash is written. The messenger value
  // is still saved.
  EXPECT_FALSE(m.Value(kCu, kIdentityVersion, "NoSplash").has_value());
  EXPECT_EQ(m.Value(kCu, platform::kOutlookExpressKey, "Hide Messenger"), "dword:00000002");
}

TEST(TuneupMft, OkIsOfferedOnlyForAnMftOutsideItsZone) {
  TuneupMachine m(Edition::WinXP);
  for (const bool outside : {false, true}) {
    // The third argument of Run is the loop's outside flag. With false, OK is disabled and its
    // click leaves the page open. With true, OK closes the page without a cancel.
    const auto ok = m.Run(
        "MFT tuneup",
        [&](QWidget& d) {
          EXPECT_EQ(C<QPushButton>(d, "MFTCmd(0)")->isEnabled(), outside);
          C<QPushButton>(d, "MFTCmd(0)")->click();
        },
        outside);
    // A disabled OK cannot be pressed: the page stays open.
    EXPECT_EQ(ok.closed, outside);
    EXPECT_FALSE(ok.results.CancelRequested);
  }
  // MFTCmd(1) is the cancel, and it reports a cancel even when OK is offered.
  const auto cancelled =
      m.Run("MFT tuneup", [](QWidget& d) { C<QPushButton>(d, "MFTCmd(1)")->click(); }, true);
  EXPECT_TRUE(cancelled.closed);
  EXPECT_TRUE(cancelled.results.CancelRequested);
}

// Every tune-up page, changed and then left by its Cancel, by Esc or by
// the close box, writes nothing and reports a cancel.
TEST(TuneupPages, CancelEscAndTheCloseBoxWriteNothing) {
  // Each page has a title, the edition to build the machine with, a change that enables Apply, and
  // the object name of its own Cancel button.
  struct Page {
    const char* title;
    Edition edition;
    std::function<void(QWidget&)> change;
    const char* cancel;
  };
  const Page pages[] = {
      {"Tuneup", Edition::Win98SE,
       [](QWidget& d) {
         C<QCheckBox>(d, "TuneChk(0)")->click();
         C<QCheckBox>(d, "TuneChk(1)")->click();
         // Index 0 of the profile combo is "Custom", so this makes the cache fields editable
         // before Txt(7) is set.
         C<QComboBox>(d, "Combo(5)")->setCurrentIndex(0);
         C<QLineEdit>(d, "Txt(7)")->setText("900");
       },
       "TuneCmd(1)"},
      {"Tuneup", Edition::WinXP, [](QWidget& d) { C<QCheckBox>(d, "TuneChk(11)")->click(); }, "TuneCmd(1)"},
      {"Internet tuneup", Edition::Win98SE, [](QWidget& d) { C<QRadioButton>(d, "TuneOpt(0)")->click(); },
       "TuneCmd(3)"},
      {"Internet tuneup", Edition::WinXP, [](QWidget& d) { C<QRadioButton>(d, "TuneOpt(5)")->click(); },
       "TuneCmd(3)"},
      {"Display", Edition::WinXP, [](QWidget& d) { C<QCheckBox>(d, "TuneChk(8)")->click(); }, "TuneCmd(7)"},
      {"MFT tuneup", Edition::WinXP, [](QWidget&) {}, "MFTCmd(1)"},
  };
  // Only the Cancel way uses the page's button name. Esc and the close box ignore it.
  const std::pair<const char*, std::function<void(QWidget&, const char*)>> ways[] = {
      {"Cancel", [](QWidget& d, const char* cancel) { C<QPushButton>(d, cancel)->click(); }},
      {"Esc", [](QWidget& d, const char*) { TuneupMachine::PressEsc(d); }},
      {"close box", [](QWidget& d, const char*) { d.close(); }},
  };
  for (const Page& p : pages) {
    // One machine serves all three ways. Each way takes a new snapshot after its priming run, so
    // what an earlier way left behind cannot hide a write.
    TuneupMachine m(p.edition);
    for (const auto& [way, leave] : ways) {
      SCOPED_TRACE(std::string(p.title) + " on " + platform::EditionName(p.edition) + ", " + way);
      m.Reset();
      // The page's own first write (the "Custom" profile) happens when it
      // opens; only what follows must be left undone.
      m.Run(p.title, [](QWidget& d) { TuneupMachine::PressEsc(d); }, true);
      // This snapshot is taken after the open-time write, so comparing it with the later one shows
      // only what the change and the leaving wrote.
      const std::string before = m.Snapshot();
      const auto out = m.Run(
          p.title,
          [&](QWidget& d) {
            p.change(d);
            leave(d, p.cancel);
          },
          true);
      EXPECT_TRUE(out.closed);
      EXPECT_TRUE(out.results.CancelRequested);
      EXPECT_EQ(m.Snapshot(), before);
      // Cancelling shows no message box.
      EXPECT_TRUE(m.Boxes().ShownBoxes().empty());
    }
  }
}

// A registry file with a line that cannot be read is served but never
// rewritten, so every write of a page fails there.
void DamageRegistryFile(TuneupMachine& m, const std::string& root) {
  // The stream is a temporary opened for appending. The existing lines stay, and the file is
  // flushed and closed at the end of the statement, before any page runs.
  std::ofstream(m.RegFile(root), std::ios::binary | std::ios::app) << "this line is not registry text\r\n";
}

// Each case damages one store, makes a change and presses Apply. The page must close, report a
// cancel rather than a save, and show exactly one box.
TEST(TuneupPages, AFailedWriteIsReportedAndNeverCountsAsSaved) {
  struct Case {
    const char* name;
    Edition edition;
    const char* title;
    std::function<void(TuneupMachine&)> damage;
    std::function<void(QWidget&)> apply;
  };
  const Case cases[] = {
      {"system page, registry", Edition::WinXP, "Tuneup",
       [](TuneupMachine& m) { DamageRegistryFile(m, "HKEY_LOCAL_MACHINE"); },
       [](QWidget& d) {
         C<QCheckBox>(d, "TuneChk(0)")->click();
         C<QPushButton>(d, "TuneCmd(0)")->click();
       }},
      {"system page, SYSTEM.INI", Edition::Win98SE, "Tuneup",
       [](TuneupMachine& m) {
         // Replacing SYSTEM.INI with a directory of the same name makes it unwritable. The message
         // shown is still "Error accessing registry".
         std::filesystem::remove(m.SystemIni());
         std::filesystem::create_directory(m.SystemIni());
       },
       [](QWidget& d) {
         C<QCheckBox>(d, "TuneChk(1)")->click();
         C<QPushButton>(d, "TuneCmd(0)")->click();
       }},
      {"Internet page", Edition::Win98SE, "Internet tuneup",
       [](TuneupMachine& m) { DamageRegistryFile(m, "HKEY_LOCAL_MACHINE"); },
       [](QWidget& d) {
         C<QRadioButton>(d, "TuneOpt(0)")->click();
         C<QPushButton>(d, "TuneCmd(2)")->click();
       }},
      {"display page", Edition::WinXP, "Display",
       [](TuneupMachine& m) { DamageRegistryFile(m, "HKEY_CURRENT_USER"); },
       [](QWidget& d) {
         C<QCheckBox>(d, "TuneChk(10)")->click();
         C<QPushButton>(d, "TuneCmd(8)")->click();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuneupMachine m(c.edition);
    c.damage(m);
    const auto out = m.Run(c.title, c.apply);
    EXPECT_TRUE(out.closed);
    EXPECT_TRUE(out.results.CancelRequested);
    ASSERT_EQ(m.Boxes().ShownBoxes().size(), 1u);
    EXPECT_EQ(m.Boxes().ShownBoxes()[0].text, "Error accessing registry");
  }
}

// On opening, the Win98SE system page writes its profile key to HKLM. With that file damaged, the
// page closes before any control is used, which is why the callback is empty.
TEST(TuneupPages, AProfileKeyThatCannotBeMadeEndsTheSystemPageAtOnce) {
  TuneupMachine m(Edition::Win98SE);
  DamageRegistryFile(m, "HKEY_LOCAL_MACHINE");
  const auto out = m.Run("Tuneup", [](QWidget&) {});
  EXPECT_TRUE(out.closed);
  EXPECT_TRUE(out.results.CancelRequested);
  ASSERT_EQ(m.Boxes().ShownBoxes().size(), 1u);
  EXPECT_EQ(m.Boxes().ShownBoxes()[0].text, "Error accessing registry");
}

}  // namespace
}  // namespace zarnix::prefs::test
