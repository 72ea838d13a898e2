// The dialog frame around the pages: closing, sizing, failed stores, what
// the opener gets back, the About links and the file picker.
#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "PrefsBench.h"
#include "app/Preferences.h"
#include "prefs/Settings.h"

namespace zarnix::prefs::test {
namespace {

using platform::Edition;

// Runs action once the next modal window is up.
void WhenModal(std::function<void(QWidget*)> action) {
  QTimer::singleShot(0, [action] {
    QWidget* w = QApplication::activeModalWidget();
    ASSERT_NE(w, nullptr);
    action(w);
  });
}

TEST(SettingsDialog, ClosingAnyPageIsItsCancelAndWritesNothing) {
  struct Case {
    std::string title;
    bool cancel;
    const char* defaultButton;  // nullptr: the page has none
  };
  const Case cases[] = {
      {"About Zarnix", false, nullptr},
      {"Defrag preferences", false, "DefragCmd(0)"},
      {"Scheduled defrag preferences", false, "AutoCmd(0)"},
      {"Batch defrag preferences", true, "BatchCmd(0)"},
      {"Clean restart", true, "CrCmd(0)"},
      {"X free space", false, "DrvCmd(0)"},
      {"View preferences", true, nullptr},
  };
  PrefsBench bench("closing", Edition::WinXP);
  ASSERT_TRUE(bench.machine);
  bench.ReadSettings();
  bench.infra.System.DriveName = "D:";
  const std::string before = bench.LocalMachineText();
  for (const Case& c : cases) {
    for (const bool byEsc : {true, false}) {
      SCOPED_TRACE(c.title + (byEsc ? " by Esc" : " by its close box"));
      bench.NewContext();
      Settings dialog(*bench.context, SettingsPages());
      ASSERT_TRUE(dialog.Activate(c.title));
      dialog.show();
      QWidget* page = dialog.Page();
      EXPECT_EQ(dialog.size(), page->size() + QSize(3, 2));
      EXPECT_EQ(page->pos(), QPoint(3, 2));
      for (QPushButton* b : page->findChildren<QPushButton*>()) {
        EXPECT_EQ(b->isDefault(), c.defaultButton != nullptr && b->objectName() == c.defaultButton)
            << b->objectName().toStdString();
      }
      // Changes made on the page before closing go nowhere; on the view page
      // they enable its index-1 button, "Apply", which Esc must not press.
      if (auto* size = dialog.findChild<QComboBox*>("Combo(2)")) {
        size->setCurrentIndex(1);
        emit size->activated(1);
        ASSERT_TRUE(dialog.findChild<QPushButton*>("DisplayCmd(1)")->isEnabled());
      }
      if (auto* box = dialog.findChild<QAbstractButton*>("BatchChk(1)")) box->setChecked(true);
      if (byEsc) {
        QTest::keyClick(&dialog, Qt::Key_Escape);
      } else {
        dialog.close();
      }
      EXPECT_FALSE(dialog.isVisible());
      EXPECT_EQ(bench.context->results.CancelRequested, c.cancel);
      EXPECT_FALSE(bench.context->results.CombineWithBatch);
      EXPECT_EQ(bench.context->results.EraseDrive, -1);
      EXPECT_EQ(bench.LocalMachineText(), before);
    }
  }
  EXPECT_EQ(bench.infra.Settings.WindowType, 0);
}

TEST(SettingsDialog, FailedStoreIsReportedAndNeverClosesAsSaved) {
  PrefsBench bench("failed-store", Edition::Win98SE);
  ASSERT_TRUE(bench.machine);
  bench.ReadSettings();
  // A hand edit with a typo: the registry keeps serving the file but
  // refuses to rewrite it.
  {
    std::ofstream out(bench.LocalMachineFile(), std::ios::app | std::ios::binary);
    out << "\"Broken\"=dword:xyz\r\n";
  }
  const std::string before = bench.LocalMachineText();
  Settings dialog(*bench.context, SettingsPages());
  ASSERT_TRUE(dialog.Activate("Scheduled defrag preferences"));
  dialog.show();
  dialog.findChild<QListWidget*>("List(0)")->item(1)->setCheckState(Qt::Checked);
  dialog.findChild<QAbstractButton*>("Opt(1)")->click();
  dialog.findChild<QAbstractButton*>("AutoCmd(0)")->click();
  EXPECT_EQ(bench.boxes.shown, std::vector<std::string>{"Error accessing registry"});
  EXPECT_TRUE(bench.context->results.CancelRequested);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(bench.LocalMachineText(), before);
  EXPECT_EQ(bench.infra.Settings.Interval, -1);
  EXPECT_EQ(bench.infra.Settings.AutoDefrag, "");
}

TEST(SettingsDialog, OpenerReadsThePageResults) {
  struct Case {
    std::string title;
    std::function<void(QWidget*)> act;
    bool shown;
    bool notCancelled;
    bool combine;
    int eraseDrive;
    bool eraseZero = false;
  };
  auto click = [](const char* name) {
    return [name](QWidget* d) { d->findChild<QAbstractButton*>(name)->click(); };
  };
  const Case cases[] = {
      {"Clean restart",
       [](QWidget* d) {
         d->findChild<QAbstractButton*>("BatchChk(1)")->click();
         d->findChild<QAbstractButton*>("CrCmd(0)")->click();
       },
       true, true, true, -1},
      {"Clean restart", click("CrCmd(1)"), true, false, false, -1},
      // Zeros chosen: the opener reads the box as it stood at Apply.
      {"X free space",
       [](QWidget* d) {
         d->findChild<QAbstractButton*>("ZeroChk")->click();
         d->findChild<QAbstractButton*>("DrvCmd(0)")->click();
       },
       true, true, false, 3, true},
      // Only the volume drives are offered; E: is current. The pattern is
      // the default again on the next opening.
      {"X free space",
       [](QWidget* d) {
         auto* drives = d->findChild<QComboBox*>("Combo(0)");
         ASSERT_EQ(drives->count(), 2);
         EXPECT_EQ(drives->itemText(0), "D:");
         EXPECT_EQ(drives->currentText(), "E:");
         EXPECT_FALSE(d->findChild<QAbstractButton*>("ZeroChk")->isChecked());
         d->findChild<QAbstractButton*>("DrvCmd(0)")->click();
       },
       true, true, false, 3},
      // Checked, then cancelled: nothing is erased, with zeros or without.
      {"X free space",
       [](QWidget* d) {
         d->findChild<QAbstractButton*>("ZeroChk")->click();
         d->findChild<QAbstractButton*>("DrvCmd(1)")->click();
       },
       true, true, false, -1},
      {"Batch defrag preferences", click("BatchCmd(1)"), true, false, false, -1},
      {"No such page", nullptr, false, false, false, -1},
  };
  PrefsBench bench("opener", Edition::WinXP);
  ASSERT_TRUE(bench.machine);
  bench.ReadSettings();
  bench.infra.System.DriveName = "E:";
  app::SettingsPreferences opener(bench.infra, nullptr);
  opener.driveFileSystem = bench.context->driveFileSystem;
  int closes = 0;
  opener.afterClose = [&closes] { ++closes; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    bool acted = false;
    if (c.act) {
      WhenModal([&](QWidget* d) {
        acted = true;
        EXPECT_EQ(d->objectName(), "Settings");
        c.act(d);
      });
    }
    bench.infra.Errors.CancelRequested = false;
    EXPECT_EQ(opener.ShowPreferences(c.title), c.notCancelled);
    EXPECT_EQ(acted, c.shown);
    EXPECT_EQ(bench.infra.Errors.CancelRequested, !c.notCancelled && c.title != "X free space");
    EXPECT_EQ(opener.Results().CombineWithBatch, c.combine);
    EXPECT_EQ(opener.Results().EraseDrive, c.eraseDrive);
    EXPECT_EQ(opener.Results().EraseZero, c.eraseZero);
  }
  EXPECT_EQ(closes, 7);
}

// A page whose machine cannot be read.
class UnreadablePage final : public SettingsPage {
 public:
  using SettingsPage::SettingsPage;
  Result<void> Prepare() override { return Error::WithCode(EIO, "SYSTEM.INI could not be read"); }
  void CancelByClosing() override { Finish(); }
};

TEST(SettingsDialog, PageThatCannotBePreparedIsReportedUnderItsTitleAndNeverShows) {
  PrefsBench bench("unprepared", Edition::Win98SE);
  ASSERT_TRUE(bench.machine);
  std::vector<PageEntry> pages = {
      {"Broken", 99, [](SettingsContext& c, QWidget* parent) -> SettingsPage* { return new UnreadablePage(c, parent); }}};
  Settings dialog(*bench.context, pages);
  EXPECT_FALSE(dialog.Activate("Broken"));
  EXPECT_EQ(dialog.Page(), nullptr);
  ASSERT_EQ(bench.boxes.shown.size(), 1u);
  const std::string& shown = bench.boxes.shown[0];
  EXPECT_EQ(shown.rfind("An error has been detected", 0), 0u) << shown;
  EXPECT_NE(shown.find("SYSTEM.INI could not be read"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Source=Broken"), std::string::npos) << shown;
}

TEST(SettingsDialog, AboutShowsTheProductAndOpensLinksOnTheDesktop) {
  PrefsBench bench("about", Edition::Win95);
  ASSERT_TRUE(bench.machine);
  bench.infra.Log.ProductTitle = "Zarnix version 7.22";
  Settings dialog(*bench.context, SettingsPages());
  ASSERT_TRUE(dialog.Activate("About Zarnix"));
  EXPECT_EQ(dialog.windowTitle(), "Zarnix version 7.22");
  const auto buttons = dialog.findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0]->text(), "OK");
  for (const char* name : {"AboutEmail", "AboutWeb"}) {
    auto* link = dialog.findChild<QLabel*>(name);
    ASSERT_NE(link, nullptr) << name;
    const QString href = link->text().section('"', 1, 1);
    emit link->linkActivated(href);
  }
  ASSERT_EQ(bench.opened.size(), 2u);
  EXPECT_EQ(bench.opened[0].rfind("mailto:", 0), 0u) << bench.opened[0];
  EXPECT_EQ(bench.opened[1].rfind("https://", 0), 0u) << bench.opened[1];
  buttons[0]->click();
  EXPECT_FALSE(bench.context->results.CancelRequested);
}

TEST(SettingsDialog, BrowsePicksAFolderOfTheMachine) {
  PrefsBench bench("browse", Edition::WinXP);
  ASSERT_TRUE(bench.machine);
  bench.ReadSettings();
  Settings dialog(*bench.context, SettingsPages());
  ASSERT_TRUE(dialog.Activate("Defrag preferences"));
  dialog.show();
  dialog.findChild<QAbstractButton*>("DefragCmd(0)")->click();
  bool picked = false;
  WhenModal([&](QWidget* picker) {
    EXPECT_EQ(picker->windowTitle(), "Exclude");
    auto* tree = picker->findChild<QTreeWidget*>("FileTree");
    ASSERT_NE(tree, nullptr);
    // The Drive menu's drives, C: first; only C: has files in this machine.
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    QTreeWidgetItem* c = tree->topLevelItem(0);
    EXPECT_EQ(c->text(0), "C:");
    tree->expandItem(c);
    QTreeWidgetItem* windows = nullptr;
    for (int i = 0; i < c->childCount(); ++i) {
      if (c->child(i)->text(0).compare("WINDOWS", Qt::CaseInsensitive) == 0) windows = c->child(i);
    }
    ASSERT_NE(windows, nullptr);
    tree->setCurrentItem(windows);
    picker->findChild<QDialogButtonBox*>("FileButtons")->button(QDialogButtonBox::Ok)->click();
    picked = true;
  });
  dialog.findChild<QAbstractButton*>("DefragCmd(2)")->click();
  ASSERT_TRUE(picked);
  auto* entry = dialog.findChild<QLineEdit*>("Txt(6)");
  EXPECT_EQ(entry->text().toUpper(), "C:\\WINDOWS");
  auto* add = dialog.findChild<QAbstractButton*>("DefragCmd(3)");
  ASSERT_TRUE(add->isEnabled());
  add->click();
  EXPECT_EQ(dialog.findChild<QListWidget*>("List(2)")->count(), 1);
  EXPECT_TRUE(bench.boxes.shown.empty());
}

}  // namespace
}  // namespace zarnix::prefs::test
