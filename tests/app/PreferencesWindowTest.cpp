// The main window with the real Settings dialog: what a page chooses is
// what the window then does.
#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include "AppFakes.h"
#include "app/Preferences.h"
#include "app/Zarn.h"
#include "infra/Settings.h"
#include "platform/registry/MemoryRegistry.h"
#include "tests/support/SimulatedDriveEngine.h"

namespace zarnix::app {
namespace {

TEST(PreferencesWindow, BatchPageChoiceDrivesTheBatchRunAndItsShutDown) {
  test::EnsureQtApplication();
  // C: a host folder, D: FAT32, E: NTFS.
  SimulatedDriveEngine engine = SimulatedDriveEngine::WithSampleDrives();
  test::FakeHost host;
  test::ScriptedMessages messages;
  test::MemoryLogStore logStore;
  test::InstantClock clock;
  platform::MemoryRegistry registry;
  Infra infra;
  test::UseTestServices(infra, clock, messages, registry, logStore);
  SaveSetting(infra, "BatchDefrag", std::string(""));
  SaveSetting(infra, "BatchOff", false);

  SettingsPreferences prefs(infra, nullptr);
  Zarn window(ZarnServices{engine, host, infra, clock, prefs, true});
  prefs.driveFileSystem = [&window](int driveIndex) { return window.DriveFileSystem(driveIndex); };
  prefs.afterClose = [&window] { window.FollowSettings(); };

  bool chosen = false;
  // The window pumps events during start-up, so wait for the dialog itself.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (chosen || dialog == nullptr || dialog->objectName() != "Settings") return;
    chosen = true;
    auto* drives = dialog->findChild<QListWidget*>("List(1)");
    ASSERT_NE(drives, nullptr);
    ASSERT_EQ(drives->count(), 3);
    EXPECT_FALSE(drives->item(0)->flags() & Qt::ItemIsUserCheckable);  // C: holds files only
    drives->item(1)->setCheckState(Qt::Checked);
    dialog->findChild<QAbstractButton*>("BatchChk(0)")->click();
    dialog->findChild<QAbstractButton*>("BatchCmd(0)")->click();
  });
  poll.start(10);
  // A batch run with no drives chosen asks for them first.
  EXPECT_FALSE(window.Load("0"));
  ASSERT_TRUE(chosen);
  std::vector<int> defragged;
  for (const auto& [drive, request] : engine.history) {
    if (request.DefragRequested) defragged.push_back(drive);
  }
  EXPECT_EQ(defragged, std::vector<int>{2});
  // "Shutdown after defrag" reached the window's own copy of the setting.
  EXPECT_EQ(host.restartRequests, std::vector<char>{'s'});
  EXPECT_EQ(registry.GetValue(platform::RegRoot::LocalMachine, "Software\\Halvorn\\Zarnix\\Settings", "BatchDefrag"),
            platform::RegValue::String("D"));
}

}  // namespace
}  // namespace zarnix::app
