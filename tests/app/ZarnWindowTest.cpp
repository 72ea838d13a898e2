// The main window driven through its control names, off-screen.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "AppFakes.h"
#include "platform/machine/Edition.h"
#include "app/MapWidget.h"
#include "infra/Settings.h"
#include "platform/registry/MemoryRegistry.h"
#include "app/Preferences.h"
#include "tests/support/SimulatedDriveEngine.h"
#include "app/DriveInfoPanel.h"
#include "app/Zarn.h"

namespace zarnix::app {
namespace {

using test::FakeHost;
using test::InstantClock;
using test::RecordingPreferences;
using test::ScriptedMessages;

// C: 400 clusters: 0-99 one file, 100-149 a fixed file, 150-159 and
// 300-309 one fragmented file, 160-161 a small file; the rest free.
// D: a smaller volume for drive lists.
SimVolume ZarnDriveC() {
  // The first flag marks IO.SYS, which a quick map draws as used and an analysis shows as Fixed.
  return SimFat32(1, "SYSTEM", 400,
                  {{"C:\\BIG.DAT", {{0, 100}}, false, false, false},
                   {"C:\\IO.SYS", {{100, 50}}, true, false, false},
                   {"C:\\FRAG.DAT", {{150, 10}, {300, 10}}, false, false, false},
                   {"C:\\SMALL.DAT", {{160, 2}}, false, false, false}});
}

// D: has 120 clusters and one file in two 5-cluster runs, giving a second listed drive to switch
// to.
SimVolume DriveD() {
  return SimFat32(2, "DATA", 120,
                  {{"D:\\A.DAT", {{0, 5}, {50, 5}}, false, false, false}});
}

// Throws from inside a full-analysis pass after setting its phase, so the window's error handling
// runs with a command half started. Quick maps still pass through, which lets Load succeed.
class ThrowingEngine : public SimulatedDriveEngine {
 public:
  // A test clears this to let its next analysis succeed.
  bool throwOnFull = true;
  VolumeSummary VolumePass(int driveIndex, const PassRequest& request, PassObserver& observer,
                           ErrorState& err) override {
    if (request.FullAnalysis && throwOnFull) {
      observer.SetPhase("Analyzing");
      throw std::runtime_error("engine fault");
    }
    return SimulatedDriveEngine::VolumePass(driveIndex, request, observer, err);
  }
};

// Each test gets a fresh simulated engine with C: and D:, a fake host, scripted message boxes and
// an in-memory registry and log, bound into infra by UseTestServices. No window exists until a
// test calls MakeWindow.
class ZarnWindowTest : public ::testing::Test {
 protected:
  // Qt widgets need a QApplication to exist, so it is ensured once before any test of the suite.
  static void SetUpTestSuite() { test::EnsureQtApplication(); }

  void SetUp() override {
    engine.AddVolume(ZarnDriveC());
    engine.AddVolume(DriveD());
    test::UseTestServices(infra, clock, messages, registry, logStore);
  }

  void Setting(const char* name, const std::string& value) { SaveSetting(infra, name, value); }
  void Setting(const char* name, bool value) { SaveSetting(infra, name, value); }

  Zarn& MakeWindow(bool interactive = true) {
    // Any earlier window is destroyed by the assignment. interactive false builds the window the
    // way the display-less tests run it.
    window = std::make_unique<Zarn>(ZarnServices{engine, host, infra, clock, prefs, interactive});
    return *window;
  }

  // Looks a child up by object name. A missing name fails the test with that name shown, though
  // the null pointer is still returned.
  template <typename T>
  T* Child(const char* name) {
    T* w = window->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  QAction* Action(const char* name) { return Child<QAction>(name); }

  // True only when all three menus and the drive list are enabled; the tests use it to tell an
  // idle window from one running a command.
  bool MenusEnabled() {
    for (const char* m : {"File", "Preferences", "Help"}) {
      if (!Child<QMenu>(m)->isEnabled()) return false;
    }
    return Child<QListWidget>("List1")->isEnabled();
  }

  // The colour the map shows at the top-left pixel of a cell.
  QRgb CellColour(int cell) {
    MapWidget* map = window->Map();
    const CellOrigin o = CellPosition(map->Geometry(), cell);
    // The mask drops the alpha byte, so colours compare as plain 0xRRGGBB.
    return map->SurfacePixel(o.x, o.y) & 0xFFFFFFu;
  }

  int CellOfCluster(std::int64_t cluster) {
    // Valid only after a pass has set ClustersPerCell. With 1 cluster per cell, cluster 120 is
    // cell 120.
    return static_cast<int>(cluster / window->LastSummary().ClustersPerCell);
  }

  SimulatedDriveEngine engine;
  FakeHost host;
  ScriptedMessages messages;
  platform::MemoryRegistry registry;
  test::MemoryLogStore logStore;
  Infra infra;
  RecordingPreferences prefs;
  InstantClock clock;
  // Declared last, so it is destroyed before the engine, host and services it was given.
  std::unique_ptr<Zarn> window;
};

// A plain interactive Load shows the window, selects drive index 1 and runs exactly one quick map.
TEST_F(ZarnWindowTest, InteractiveStartShowsAndMapsTheWindowsDrive) {
  Zarn& w = MakeWindow();
  ASSERT_TRUE(w.Load(""));
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.State().WindowReady);
  EXPECT_TRUE(w.State().FirstPassDone);
  EXPECT_EQ(w.State().CurrentDrive, 1);
  auto* list = Child<QListWidget>("List1");
  ASSERT_EQ(list->count(), 2);
  EXPECT_TRUE(list->item(0)->text().startsWith("C:"));
  EXPECT_EQ(list->currentRow(), 0);
  EXPECT_TRUE(MenusEnabled());
  // Drive entries are visible only for drives that exist: indexes 1 and 2 here, not 3.
  EXPECT_TRUE(Action("Drv_(1)")->isVisible());
  EXPECT_FALSE(Action("Drv_(3)")->isVisible());
  // One quick map: no analysis, no defragmentation.
  ASSERT_EQ(engine.history.size(), 1u);
  EXPECT_FALSE(engine.history[0].second.FullAnalysis);
  EXPECT_GT(engine.history[0].second.MapCellCount, 0);
  EXPECT_EQ(w.LogLines().front().rfind("Free space = ", 0), 0u);
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_FALSE(Child<QFrame>("Text(0)")->isVisible());
  // The progress box lives inside the Text(0) frame, which stays hidden while idle.
  EXPECT_EQ(Child<QGroupBox>("Progress")->parentWidget()->objectName(), "Text(0)");
  for (const char* name : {"picMap", "legend", "txtLog", "Text(1)", "Text(2)", "Text(3)", "Label(14)", "lstInuse",
                           "FragBar(0)", "FragBar(1)", "Shape1", "Label(2)", "Image1(5)", "Image1(9)", "Image1(10)"}) {
    EXPECT_NE(w.findChild<QObject*>(name), nullptr) << name;
  }
  EXPECT_FALSE(Child<QToolButton>("Image1(10)")->isVisible());  // the stop image only while a command runs
}

TEST_F(ZarnWindowTest, QuickMapDrawsCellsInTheColourOfTheirKind) {
  // Small cells of one cluster each make every cell's content known.
  Zarn& w = MakeWindow();
  ASSERT_TRUE(w.Load(""));
  // C: has only 400 clusters, so each cell holds one; cluster 399 is its last cell and cluster 400
  // lies past the volume.
  ASSERT_EQ(w.LastSummary().ClustersPerCell, 1);
  EXPECT_EQ(CellColour(CellOfCluster(10)), 0x0000FFu);   // Full: blue
  EXPECT_EQ(CellColour(CellOfCluster(120)), 0x0000FFu);  // a fixed file shows as used in a quick map
  EXPECT_EQ(CellColour(CellOfCluster(200)), 0xFFFFFFu);  // Empty: white
  EXPECT_EQ(w.Map()->ShownKind(CellOfCluster(399)), CellKind::Empty);
  EXPECT_EQ(w.Map()->ShownKind(CellOfCluster(400)), CellKind::Undrawn);  // past the end of the volume

  // The analysis shows the fixed file and the fragmented file's first cell.
  Action("File_(0)")->trigger();
  EXPECT_EQ(w.Map()->ShownKind(CellOfCluster(120)), CellKind::Fixed);
  EXPECT_EQ(CellColour(CellOfCluster(120)), 0x000000u);  // pixel (0,0) of the dark blue and black pattern
  EXPECT_EQ(CellColour(CellOfCluster(150)), 0xFF0000u);  // Frag: red
  EXPECT_EQ(CellColour(CellOfCluster(10)), 0x0000FFu);
}

// The volume keeps C:'s drive index but has 400000 clusters with only cluster 0 used. Cell 0 then
// mixes one used cluster with free ones and is Partial, drawn as a white and blue pattern. Cell 1
// holds no used cluster.
TEST_F(ZarnWindowTest, CellsSpanningUsedAndFreeClustersArePartial) {
  SimVolume big = ZarnDriveC();
  big.clusterCount = 400000;  // many clusters per cell
  big.files = {{"C:\\HALF.DAT", {{0, 1}}, false, false, false}};
  engine.AddVolume(big);
  Zarn& w = MakeWindow();
  ASSERT_TRUE(w.Load(""));
  ASSERT_GT(w.LastSummary().ClustersPerCell, 1);
  EXPECT_EQ(w.Map()->ShownKind(0), CellKind::Partial);
  const MapWidget* map = w.Map();
  const CellOrigin o = CellPosition(map->Geometry(), 0);
  EXPECT_EQ(map->SurfacePixel(o.x, o.y) & 0xFFFFFFu, 0xFFFFFFu);      // (0,0): white
  EXPECT_EQ(map->SurfacePixel(o.x + 1, o.y) & 0xFFFFFFu, 0x0000FFu);  // (1,0): blue
  EXPECT_EQ(w.Map()->ShownKind(1), CellKind::Empty);
}

// The log must open with the analysis heading, count exactly one fragmented file (FRAG.DAT) and
// carry no cancel line.
TEST_F(ZarnWindowTest, AnalyzeWritesItsSummaryToTheLog) {
  Zarn& w = MakeWindow();
  ASSERT_TRUE(w.Load(""));
  logStore.text.clear();
  const bool saverBefore = host.screenSaver;
  Action("File_(0)")->trigger();
  EXPECT_EQ(logStore.text.rfind("Analyze C:  ", 0), 0u) << logStore.text;
  EXPECT_NE(logStore.text.find("Fragmented files = 1"), std::string::npos);
  EXPECT_EQ(logStore.text.find("This operation was canceled"), std::string::npos);
  EXPECT_TRUE(w.State().AnalysisValid);
  EXPECT_FALSE(engine.lastRequest.DefragRequested);
  EXPECT_TRUE(engine.lastRequest.FullAnalysis);
  // The screen saver was off during the analysis and is on again.
  EXPECT_EQ(host.screenSaver, saverBefore);
  // Two switches: off before the pass and on after it.
  EXPECT_EQ(host.screenSaverSwitches, 2);
  EXPECT_EQ(Child<QLabel>("Label(2)")->text(), "25% frag.");
  EXPECT_TRUE(MenusEnabled());
}

// The free-space chart and the fragmentation figure belong to the drive
// shown: a pass on another drive that stops before its figures are known
// leaves the box empty, never the figures of the drive before.
TEST_F(ZarnWindowTest, ADrivesPassThatStopsShowsNoFiguresOfTheDriveBefore) {
  Zarn& w = MakeWindow();
  ASSERT_TRUE(w.Load(""));
  auto* info = Child<DriveInfoPanel>("Text(2)");
  Action("File_(0)")->trigger();
  ASSERT_TRUE(info->Chart().drawn);
  ASSERT_EQ(Child<QLabel>("Label(2)")->text(), "25% frag.");
  // Error 5 makes D:'s pass fail before its figures are known.
  engine.failWithError = 5;
  w.SelectAndMap(2);
  EXPECT_EQ(engine.lastDriveIndex, 2);
  EXPECT_FALSE(info->Chart().drawn) << "the free-space chart of C: is still shown beside D:";
  // The blank in the label is what a drive without a figure shows.
  EXPECT_EQ(Child<QLabel>("Label(2)")->text(), "  % frag.");
}

// An engine whose passes report a cluster move under way.
class MovingEngine : public SimulatedDriveEngine {
 public:
  // Set per loop turn to choose what MoveInProgress reports.
  bool moving = false;
  bool MoveInProgress() const override { return moving; }
};

TEST_F(ZarnWindowTest, StopDuringAClusterMoveAsksTheUserToWait) {
  // Esc, sent from a zero-delay timer that fires from the event pump inside RunDefragment, stops
  // the run. "Please wait..." may appear only while MoveInProgress reports true.
  for (const bool moving : {true, false}) {
    SCOPED_TRACE(moving ? "during a move" : "between moves");
    MovingEngine moves;
    moves.AddVolume(ZarnDriveC());
    moves.moving = moving;
    // A million service calls per cluster keeps the run going long past the timer's firing.
    moves.serviceCallsPerCluster = 1000000;
    // This window runs on the loop's own engine, so it is reset at the end of each turn, before
    // that engine goes out of scope.
    window = std::make_unique<Zarn>(ZarnServices{moves, host, infra, clock, prefs, true});
    ASSERT_TRUE(window->Load(""));
    messages.shown.clear();
    QTimer::singleShot(0, [&] { QTest::keyClick(Child<QListWidget>("txtLog"), Qt::Key_Escape); });
    window->RunDefragment();
    EXPECT_TRUE(window->State().LastRunStopped);
    const bool asked = std::find(messages.shown.begin(), messages.shown.end(), "Please wait...") != messages.shown.end();
    EXPECT_EQ(asked, moving);
    window.reset();
  }
}

TEST_F(ZarnWindowTest, EscDuringALongDefragmentationCancelsIt) {
  Zarn& w = MakeWindow();
  ASSERT_TRUE(w.Load(""));
  engine.serviceCallsPerCluster = 1000000;  // far longer than the test waits
  logStore.text.clear();
  bool menusWhileRunning = true;
  bool stopShown = false;
  // The timer fires only once the command pumps events, so it sees the window mid-command: menus
  // disabled and stop image shown. Then Esc cancels the run.
  QTimer::singleShot(0, [&] {
    menusWhileRunning = MenusEnabled();
    stopShown = Child<QToolButton>("Image1(10)")->isVisible();
    QTest::keyClick(Child<QListWidget>("txtLog"), Qt::Key_Escape);
  });
  Action("File_(1)")->trigger();
  EXPECT_FALSE(menusWhileRunning);
  EXPECT_TRUE(stopShown);
  EXPECT_EQ(Child<QLabel>("Label(14)")->text(), "This operation was canceled");
  EXPECT_TRUE(w.State().LastRunStopped);
  EXPECT_FALSE(w.State().DefragDone);
  EXPECT_FALSE(w.State().CommandRunning);
  EXPECT_EQ(logStore.text.rfind("Defrag C:  ", 0), 0u) << logStore.text;
  EXPECT_NE(logStore.text.find("This operation was canceled"), std::string::npos);
  // The window is back to idle.
  EXPECT_TRUE(MenusEnabled());
  EXPECT_FALSE(Child<QFrame>("Text(0)")->isVisible());
  EXPECT_FALSE(Child<QToolButton>("Image1(10)")->isVisible());
  EXPECT_TRUE(host.screenSaver);
  // The stopped move left the file where it was.
  EXPECT_EQ(engine.Volume(1)->files[2].runs.size(), 2u);
  // The next command is not marked as cancelled.
  engine.serviceCallsPerCluster = 1;
  // A fast engine lets the next analysis finish, and that command must clear the cancel label.
  Action("File_(0)")->trigger();
  EXPECT_EQ(Child<QLabel>("Label(14)")->text(), "");
}

TEST_F(ZarnWindowTest, DefragmentationCompletesAndRecordsItsMoves) {
  Zarn& w = MakeWindow();
  ASSERT_TRUE(w.Load(""));
  logStore.text.clear();
  // Image1(5) starts a defragmentation. At the default engine speed it finishes, joining FRAG.DAT
  // into one run and bringing the figure to 0%.
  Child<QToolButton>("Image1(5)")->click();
  EXPECT_TRUE(w.State().DefragDone);
  EXPECT_FALSE(w.State().LastRunStopped);
  EXPECT_EQ(engine.Volume(1)->files[2].runs.size(), 1u);
  EXPECT_EQ(logStore.text.rfind("Defrag C:  ", 0), 0u);
  EXPECT_EQ(Child<QLabel>("Label(14)")->text(), "");
  EXPECT_EQ(Child<QLabel>("Label(2)")->text(), "0% frag.");
}

TEST_F(ZarnWindowTest, ClosingDuringAnOperationStopsItFirst) {
  Zarn& w = MakeWindow();
  ASSERT_TRUE(w.Load(""));
  engine.serviceCallsPerCluster = 1000000;
  bool closedWhileRunning = true;
  // close() from inside the running command returns false. That close stops the command instead,
  // and the window stays open.
  QTimer::singleShot(0, [&] { closedWhileRunning = w.close(); });
  Action("File_(1)")->trigger();
  EXPECT_FALSE(closedWhileRunning);
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.State().Closing);
  EXPECT_TRUE(w.State().LastRunStopped);
  EXPECT_EQ(Child<QLabel>("Label(14)")->text(), "This operation was canceled");
  EXPECT_NE(logStore.text.find("This operation was canceled"), std::string::npos);
  // Closed again, with nothing running, the window goes.
  EXPECT_TRUE(w.close());
  EXPECT_TRUE(w.State().Closing);
  EXPECT_EQ(w.ExitCode(), kExitOk);
  EXPECT_TRUE(host.restartRequests.empty());
}

TEST_F(ZarnWindowTest, StopImageStopsTheRunningCommand) {
  Zarn& w = MakeWindow();
  ASSERT_TRUE(w.Load(""));
  engine.serviceCallsPerCluster = 1000000;
  // The image's own click pumps events once before the command starts; the
  // stop arrives from the pump inside the command.
  QTimer::singleShot(0, [&] { QTimer::singleShot(0, [&] { Child<QToolButton>("Image1(10)")->click(); }); });
  Child<QToolButton>("Image1(5)")->click();
  // After the stop, Image1(5) is shown again and Image1(19) is hidden.
  EXPECT_TRUE(w.State().LastRunStopped);
  EXPECT_EQ(Child<QLabel>("Label(14)")->text(), "This operation was canceled");
  EXPECT_TRUE(Child<QToolButton>("Image1(5)")->isVisible());
  EXPECT_FALSE(Child<QToolButton>("Image1(19)")->isVisible());
}

TEST_F(ZarnWindowTest, HandlersDoNotReenterWhileACommandRuns) {
  Zarn& w = MakeWindow();
  ASSERT_TRUE(w.Load(""));
  engine.serviceCallsPerCluster = 1000000;
  const std::size_t before = engine.history.size();
  // From inside the running command, a drive change and a menu trigger must both be ignored.
  // Exactly one pass, the defragmentation, is added and the current drive stays 1.
  QTimer::singleShot(0, [&] {
    w.SelectAndMap(2);                 // a drive change through the pump
    Action("File_(0)")->trigger();     // and a disabled menu command
    QTest::keyClick(Child<QListWidget>("txtLog"), Qt::Key_Escape);
  });
  Action("File_(1)")->trigger();
  EXPECT_EQ(engine.history.size(), before + 1);
  EXPECT_EQ(w.State().CurrentDrive, 1);
}

TEST_F(ZarnWindowTest, ErrorInsideACommandStillRestoresTheWindow) {
  ThrowingEngine throwing;
  throwing.AddVolume(ZarnDriveC());
  window = std::make_unique<Zarn>(ZarnServices{throwing, host, infra, clock, prefs, true});
  Zarn& w = *window;
  ASSERT_TRUE(w.Load(""));
  const QSize minBefore = w.minimumSize();
  const QSize maxBefore = w.maximumSize();
  // The thrown fault must leave the window as idle as before it started: menus back, panels
  // hidden, screen saver on, size limits restored and busy flags off. The analysis counts as not
  // valid.
  Action("File_(0)")->trigger();
  EXPECT_TRUE(MenusEnabled());
  EXPECT_FALSE(Child<QFrame>("Text(0)")->isVisible());
  EXPECT_FALSE(Child<QWidget>("Text(3)")->isVisible());
  EXPECT_FALSE(Child<QToolButton>("Image1(10)")->isVisible());
  EXPECT_TRUE(host.screenSaver);
  EXPECT_EQ(w.minimumSize(), minBefore);
  EXPECT_EQ(w.maximumSize(), maxBefore);
  EXPECT_FALSE(w.State().CommandRunning);
  EXPECT_FALSE(w.State().Busy);
  EXPECT_FALSE(w.State().AnalysisValid);
  // The error was reported once and the state cleared for the next command.
  ASSERT_EQ(messages.shown.size(), 1u);
  // The engine's exception appears once as this exact text. After it is shown, ErrorOccurred is
  // cleared, so the next command starts clean.
  EXPECT_EQ(messages.shown[0], "An error has been detected\r\nErr=5,  Source=VD");
  EXPECT_FALSE(w.Errors().ErrorOccurred);
  // With the throw switched off, the same command now completes.
  throwing.throwOnFull = false;
  Action("File_(0)")->trigger();
  EXPECT_TRUE(w.State().AnalysisValid);
}

TEST_F(ZarnWindowTest, MapBoxTooSmallForOneRowGivesAnEmptyMap) {
  Zarn& w = MakeWindow();
  ASSERT_TRUE(w.Load(""));
  MapWidget* map = w.Map();
  // The legend's height plus 6 pixels leaves no room for one row of cells.
  map->resize(map->width(), map->Legend()->height() + 6);
  // The grid is recomputed at once instead of waiting for the resize timer.
  map->ComputeMapGrid();
  ASSERT_EQ(map->Geometry().MapCellCount, 0);
  // A pass then asks for no cells and draws none, yet it still logs the drive, and a
  // defragmentation still runs without any message.
  w.SelectAndMap(2);
  EXPECT_EQ(engine.lastRequest.MapCellCount, 0);
  EXPECT_EQ(w.LastSummary().ClustersPerCell, 0);
  EXPECT_EQ(map->ShownKind(0), CellKind::Undrawn);
  // The pass still reports the drive.
  EXPECT_EQ(w.LogLines().front().rfind("Free space = ", 0), 0u);
  Action("File_(1)")->trigger();
  EXPECT_TRUE(w.State().DefragDone);
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(ZarnWindowTest, BatchRunWithoutChosenDrivesOpensTheBatchPage) {
  Setting("BatchDefrag", std::string(""));
  Zarn& w = MakeWindow();
  // Load("0") with an empty BatchDefrag list opens the batch page instead of running, so no pass
  // asks for defragmentation.
  ASSERT_TRUE(w.Load("0"));
  EXPECT_TRUE(w.isVisible());
  ASSERT_EQ(prefs.titles.size(), 1u);
  EXPECT_EQ(prefs.titles[0], "Batch defrag preferences");
  for (const auto& [drive, request] : engine.history) EXPECT_FALSE(request.DefragRequested);
  EXPECT_TRUE(host.restartRequests.empty());
}

TEST_F(ZarnWindowTest, BatchRunWorksTheChosenDrivesAndEnds) {
  Setting("BatchDefrag", std::string("D: C:"));
  Zarn& w = MakeWindow();
  // Load returns false once the run is done and the program should end. Drives run in the list's
  // order, D: then C:, and no page opens.
  EXPECT_FALSE(w.Load("0"));
  EXPECT_EQ(w.ExitCode(), kExitOk);
  std::vector<int> defragged;
  for (const auto& [drive, request] : engine.history) {
    if (request.DefragRequested) defragged.push_back(drive);
  }
  EXPECT_EQ(defragged, (std::vector<int>{2, 1}));
  EXPECT_NE(logStore.text.find("Defrag D:  "), std::string::npos);
  EXPECT_TRUE(prefs.titles.empty());
}

TEST_F(ZarnWindowTest, ExitLeavesTheScheduleCheckOnlyWhileAScheduleIsSet) {
  const char* runOnce = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
  // On close, the RunOnce value is written with the expected text while the interval is 0 or more.
  // With -1 it is removed.
  for (const std::int32_t interval : {7, -1}) {
    SCOPED_TRACE(interval);
    registry.CreateKey(platform::RegRoot::LocalMachine, runOnce);
    registry.SetValue(platform::RegRoot::LocalMachine, runOnce, "Zarnix", platform::RegValue::String("^1C"));
    SaveSetting(infra, "Interval", interval);
    ClearErrors(infra.Errors);  // a fresh start: the last close left its stop request
    Zarn& w = MakeWindow();
    ASSERT_TRUE(w.Load(""));
    EXPECT_TRUE(w.close());
    const auto v = registry.GetValue(platform::RegRoot::LocalMachine, runOnce, "Zarnix");
    if (interval >= 0) {
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(v->text, "\"C:\\PROGRA~1\\ZARNIX\\Dudozav.exe\" c");
    } else {
      EXPECT_FALSE(v.has_value());
    }
  }
}

TEST_F(ZarnWindowTest, BatchRunWithShutdownRecordsTheRequestOnTheMachine) {
  Setting("BatchDefrag", std::string("C"));
  Setting("BatchOff", true);
  Zarn& w = MakeWindow();
  EXPECT_FALSE(w.Load("0"));
  // BatchOff makes the batch run record 's' on the host.
  EXPECT_EQ(host.restartRequests, (std::vector<char>{'s'}));
}

TEST_F(ZarnWindowTest, ScheduledRunLogsUnderItsOwnTitleAndRecordsTheDate) {
  Setting("AutoDefrag", std::string("C:"));
  Zarn& w = MakeWindow();
  EXPECT_FALSE(w.Load("1"));
  EXPECT_EQ(logStore.text.rfind("Scheduled defrag C:  ", 0), 0u) << logStore.text;
  std::tm day{};
  const std::time_t now = clock.Now();
  localtime_r(&now, &day);
  char expected[16];
  // The expected date is today's, from the clock's Now in local time as month/day/year, the form
  // Settings.Date must hold after a scheduled run.
  std::strftime(expected, sizeof expected, "%m/%d/%Y", &day);
  EXPECT_EQ(infra.Settings.Date, expected);
}

TEST_F(ZarnWindowTest, OnlyALowPriorityRunLowersTheProgramsPriority) {
  Setting("AutoDefrag", std::string("D"));
  // Only "-" lowers the priority, once; "1" and "" leave it. Each turn resets the counter and the
  // window.
  for (const auto& [commandLine, lowered] : {std::pair{"-", 1}, {"1", 0}, {"", 0}}) {
    SCOPED_TRACE(commandLine);
    host.priorityLowered = 0;
    Zarn& w = MakeWindow(false);
    w.Load(commandLine);
    EXPECT_EQ(host.priorityLowered, lowered);
    window.reset();
  }
}

TEST_F(ZarnWindowTest, RestartStagesAreRefusedWithoutTouchingTheDrive) {
  Zarn& w = MakeWindow(false);
  // "^1D" without a display is refused before any pass and before the screen saver is touched. The
  // one message names the word, and the same text is logged.
  EXPECT_FALSE(w.Load("^1D"));
  EXPECT_EQ(w.ExitCode(), kExitRunFailed);
  EXPECT_TRUE(engine.history.empty()) << "a pass ran";
  EXPECT_EQ(host.screenSaverSwitches, 0);
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_NE(messages.shown[0].find("^1D"), std::string::npos);
  EXPECT_NE(logStore.text.find(messages.shown[0]), std::string::npos) << logStore.text;
}

TEST_F(ZarnWindowTest, RestoringTheSystemRemovesTheRestartStageEntries) {
  const char* runOnce = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
  // Both roots hold the program's entry and an unrelated one, so the test shows that only the
  // program's own entry is removed.
  for (const platform::RegRoot root : {platform::RegRoot::LocalMachine, platform::RegRoot::CurrentUser}) {
    registry.CreateKey(root, runOnce);
    registry.SetValue(root, runOnce, "Zarnix", platform::RegValue::String("zarnix ^2D"));
    registry.SetValue(root, runOnce, "Other", platform::RegValue::String("other.exe"));
  }
  Zarn& w = MakeWindow();
  ASSERT_TRUE(w.Load(""));
  w.RestoreSystem(false);
  for (const platform::RegRoot root : {platform::RegRoot::LocalMachine, platform::RegRoot::CurrentUser}) {
    EXPECT_FALSE(registry.GetValue(root, runOnce, "Zarnix").has_value());
    EXPECT_TRUE(registry.GetValue(root, runOnce, "Other").has_value());  // only the program's own entry
  }
}

TEST_F(ZarnWindowTest, RestartingFromWindows9xTellsTheUserToRestartByHand) {
  for (const auto edition : {platform::Edition::Win98SE, platform::Edition::Win95, platform::Edition::WinXP}) {
    SCOPED_TRACE(platform::EditionName(edition));
    // The edition is set on the host before the window is made. The manual-restart sentence must
    // appear only for the editions IsNtEdition rejects.
    host.edition = platform::OsVersionOf(edition);
    Zarn& w = MakeWindow();
    ASSERT_TRUE(w.Load(""));
    w.RestartSystem('r');
    const std::string shown = Child<QLabel>("Label(13)")->text().toStdString();
    EXPECT_EQ(shown.rfind("Restarting the system...", 0), 0u) << shown;
    const bool manual = shown.find("Please restart manually if the system doesn't shutdown automatically.") !=
                        std::string::npos;
    EXPECT_EQ(manual, !platform::IsNtEdition(edition));
    window.reset();
  }
}

TEST_F(ZarnWindowTest, LowPriorityRunWorksTheScheduledDrivesMinimized) {
  Setting("AutoDefrag", std::string("D"));
  Zarn& w = MakeWindow();
  // With "-" the scheduled drive (index 2) is defragmented at below-normal priority with window
  // type 1, and Load then ends the program.
  EXPECT_FALSE(w.Load("-"));
  EXPECT_EQ(w.ExitCode(), kExitOk);
  EXPECT_EQ(w.State().PriorityClass, kBelowNormalPriority);
  EXPECT_EQ(w.State().WindowType, 1);
  EXPECT_FALSE(w.State().StartupsSuspended);
  ASSERT_FALSE(engine.history.empty());
  EXPECT_EQ(engine.history.back().first, 2);
  EXPECT_TRUE(engine.history.back().second.DefragRequested);
  EXPECT_EQ(logStore.text.rfind("Scheduled defrag D:  ", 0), 0u) << logStore.text;
}

TEST_F(ZarnWindowTest, UnattendedStartWithoutAListOpensTheWindow) {
  Zarn& w = MakeWindow();
  // "2" with no drive list opens the window and defragments nothing.
  EXPECT_TRUE(w.Load("2"));
  EXPECT_TRUE(w.isVisible());
  for (const auto& [drive, request] : engine.history) EXPECT_FALSE(request.DefragRequested);
  EXPECT_TRUE(prefs.titles.empty());
}

TEST_F(ZarnWindowTest, DriveListOnTheCommandLineRunsInOrderAndSkipsUnknownLetters) {
  // Letters may be separated by spaces, commas or nothing, in either case. "dc" runs D then C, and
  // the unknown q is skipped.
  const std::pair<const char*, std::vector<int>> cases[] = {
      {"C: D:", {1, 2}}, {"dc", {2, 1}}, {"c,q,d", {1, 2}},
  };
  for (const auto& [arg, expected] : cases) {
    SCOPED_TRACE(arg);
    engine.history.clear();
    Zarn& w = MakeWindow();
    EXPECT_FALSE(w.Load(arg));
    std::vector<int> defragged;
    for (const auto& [drive, request] : engine.history) {
      if (request.DefragRequested) defragged.push_back(drive);
    }
    EXPECT_EQ(defragged, expected);
  }
}

TEST_F(ZarnWindowTest, ArgumentsThatAreNotADriveListStartInteractively) {
  // None of these words are drive lists, so Load returns true with the window shown and nothing
  // defragmented.
  for (const char* arg : {"--help", "/defrag", "c:\\temp"}) {
    SCOPED_TRACE(arg);
    engine.history.clear();
    Zarn& w = MakeWindow();
    EXPECT_TRUE(w.Load(arg));
    EXPECT_TRUE(w.isVisible());
    for (const auto& [drive, request] : engine.history) EXPECT_FALSE(request.DefragRequested);
  }
}

TEST_F(ZarnWindowTest, FirstLetterAStartsTheWindowInsteadOfRunning) {
  Zarn& w = MakeWindow();
  // A leading A opens the window even though C follows it.
  EXPECT_TRUE(w.Load("A: C:"));
  for (const auto& [drive, request] : engine.history) EXPECT_FALSE(request.DefragRequested);
}

TEST_F(ZarnWindowTest, WithoutADisplayUnattendedRunsEndWithAnExitCode) {
  {
    Zarn& w = MakeWindow(false);
    EXPECT_FALSE(w.Load("C:"));
    EXPECT_EQ(w.ExitCode(), kExitOk);
  }
  {
    // A run that fails ends non-zero, without waiting for anyone.
    engine.failWithError = 9;
    Zarn& w = MakeWindow(false);
    EXPECT_FALSE(w.Load("C:"));
    EXPECT_EQ(w.ExitCode(), kExitRunFailed);
    engine.failWithError = 0;
  }
  {
    // Nothing to do unattended: no window is left waiting.
    Setting("BatchDefrag", std::string(""));
    NoPreferences none;
    window = std::make_unique<Zarn>(ZarnServices{engine, host, infra, clock, none, false});
    // With no page to show and an empty batch list, Load ends at once with a failed-run code.
    EXPECT_FALSE(window->Load("0"));
    EXPECT_EQ(window->ExitCode(), kExitRunFailed);
  }
  {
    Zarn& w = MakeWindow(false);
    // An empty command line without a display also ends failed, since no window is opened.
    EXPECT_FALSE(w.Load(""));
    EXPECT_EQ(w.ExitCode(), kExitRunFailed);
  }
}

TEST_F(ZarnWindowTest, MissingSiblingProgramEndsStartUp) {
  // Without the sibling program, Load fails fatally before any pass. One message gives error 2
  // with the path, and the log records it.
  host.siblingPresent = false;
  Zarn& w = MakeWindow();
  EXPECT_FALSE(w.Load(""));
  EXPECT_EQ(w.ExitCode(), kExitFatal);
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0], "Error=2 loading /machine/program/dudozav");
  EXPECT_NE(logStore.text.find("Error=2 loading"), std::string::npos);
  EXPECT_TRUE(engine.history.empty());
}

TEST_F(ZarnWindowTest, UnreadableSettingsEndStartUp) {
  infra.services.registry = nullptr;  // the settings key cannot be opened
  Zarn& w = MakeWindow();
  EXPECT_FALSE(w.Load(""));
  EXPECT_EQ(w.ExitCode(), kExitFatal);
  ASSERT_FALSE(messages.shown.empty());
  EXPECT_EQ(messages.shown[0], "Error accessing registry");
}

TEST_F(ZarnWindowTest, InterferingProgramBlocksAFullAnalysisWhenWritesAreBlocked) {
  host.windowTitles = {"Inbox - Eudora Pro"};
  Zarn& w = MakeWindow();
  infra.Settings.BlockWrites = true;  // read from the settings on Windows 9x only
  ASSERT_TRUE(w.Load(""));  // the quick map at start never checks
  // Set again after Load, so the analysis that follows runs with writes blocked whatever Load made
  // of the setting.
  infra.Settings.BlockWrites = true;
  EXPECT_TRUE(messages.shown.empty());
  const std::size_t passes = engine.history.size();
  Action("File_(0)")->trigger();
  // The analysis is blocked before its pass: no pass is added and one message names the window
  // title.
  EXPECT_EQ(engine.history.size(), passes);
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0], "Please shutdown Inbox - Eudora Pro before continuing.");
  EXPECT_TRUE(MenusEnabled());
}

TEST_F(ZarnWindowTest, AboutIsShownOnlyWhenNoCommandRuns) {
  Zarn& w = MakeWindow();
  ASSERT_TRUE(w.Load(""));
  Action("Help_(2)")->trigger();
  ASSERT_EQ(prefs.titles.size(), 1u);
  EXPECT_EQ(prefs.titles[0], "About Zarnix");
  engine.serviceCallsPerCluster = 1000000;
  // From inside the running defragmentation, the About trigger must add no page, so titles stays
  // at one.
  QTimer::singleShot(0, [&] {
    Action("Help_(2)")->trigger();
    QTest::keyClick(Child<QListWidget>("txtLog"), Qt::Key_Escape);
  });
  Action("File_(1)")->trigger();
  EXPECT_EQ(prefs.titles.size(), 1u);
}

TEST_F(ZarnWindowTest, ResizingRebuildsTheMapOnceForTheNewGrid) {
  Zarn& w = MakeWindow();
  ASSERT_TRUE(w.Load(""));
  const int cellsBefore = w.Map()->OfferedCellCount();
  const std::size_t passes = engine.history.size();
  auto* timer = Child<QTimer>("Timer1");
  // Each resize restarts Timer1, so no pass runs while the size keeps changing.
  w.resize(w.width() + 200, w.height() + 150);
  w.resize(w.width() + 10, w.height() + 10);  // still dragging
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(engine.history.size(), passes);   // nothing rebuilt while the size changes
  timer->stop();
  timer->setInterval(0);
  // Restarted with a zero interval, the timer fires on the next processEvents. That gives exactly
  // one quick map, with the larger cell count.
  timer->start();
  QCoreApplication::processEvents();
  EXPECT_FALSE(timer->isActive());
  EXPECT_GT(w.Map()->OfferedCellCount(), cellsBefore);
  ASSERT_EQ(engine.history.size(), passes + 1);
  EXPECT_EQ(engine.history.back().second.MapCellCount, w.Map()->OfferedCellCount());
  EXPECT_EQ(w.Map()->ShownKind(0), CellKind::Full);
}

TEST_F(ZarnWindowTest, PreviousAndNextDriveWrapOverListedDrives) {
  Zarn& w = MakeWindow();
  ASSERT_TRUE(w.Load(""));
  // With two listed drives both buttons alternate: Image1(8) goes from C: to D: and back, and
  // Image1(7) from C: wraps to D:.
  Child<QToolButton>("Image1(8)")->click();
  EXPECT_EQ(w.State().CurrentDrive, 2);
  Child<QToolButton>("Image1(8)")->click();
  EXPECT_EQ(w.State().CurrentDrive, 1);
  Child<QToolButton>("Image1(7)")->click();
  EXPECT_EQ(w.State().CurrentDrive, 2);
  EXPECT_EQ(Child<QListWidget>("List1")->currentRow(), 1);
  // Choosing a line of the drive list maps that drive.
  const std::size_t passes = engine.history.size();
  // Setting the row fires the selection handler, which maps drive 1 with a quick pass.
  Child<QListWidget>("List1")->setCurrentRow(0);
  EXPECT_EQ(w.State().CurrentDrive, 1);
  ASSERT_EQ(engine.history.size(), passes + 1);
  EXPECT_EQ(engine.history.back().first, 1);
  EXPECT_FALSE(engine.history.back().second.FullAnalysis);
  EXPECT_EQ(w.Map()->ShownKind(0), CellKind::Full);
}

// Resizes the window and lets the relayout that waits for the end of a
// drag run at once.
void ResizeAndSettle(Zarn& w, QSize size) {
  w.resize(size);
  // Timer1 runs only if the size actually changed; it is restarted at zero delay so the relayout
  // happens now.
  auto* timer = w.findChild<QTimer*>("Timer1");
  if (timer->isActive()) {
    timer->stop();
    timer->setInterval(0);
    timer->start();
  }
  QCoreApplication::processEvents();
  // A second round handles the events that the first round's relayout posts.
  QCoreApplication::processEvents();
}

TEST_F(ZarnWindowTest, ResizedMapFillsItsBoxAndKeepsTheRunsStatistics) {
  const QSize large(1270, 1000);
  // A volume one cluster larger than the map offers cells for at the
  // large size: two clusters per cell would leave half the box empty.
  int offered = 0;
  {
    // A throwaway window measures how many cells the map offers at the large size.
    Zarn& probe = MakeWindow();
    ASSERT_TRUE(probe.Load(""));
    ResizeAndSettle(probe, large);
    offered = probe.Map()->OfferedCellCount();
    window.reset();
  }
  ASSERT_GT(offered, 1000);
  SimVolume e;
  e.driveIndex = 3;
  e.label = "LARGE";
  // One cluster more than the offered cells forces two clusters per cell.
  e.clusterCount = offered + 1;
  e.files.push_back({"E:\\A.DAT", {{0, 4000}}, false, false, false});
  e.files.push_back({"E:\\B.DAT", {{5000, 300}, {9000, 300}}, false, false, false});
  e.files.push_back({"E:\\C.DAT", {{12000, 50}, {20000, 50}}, false, false, false});
  engine.AddVolume(e);

  Zarn& w = MakeWindow();
  ASSERT_TRUE(w.Load(""));
  ResizeAndSettle(w, large);
  ASSERT_EQ(w.Map()->OfferedCellCount(), offered);
  w.SelectAndMap(3);
  w.RunDefragment();
  ASSERT_TRUE(w.State().DefragDone);
  const std::vector<std::string> statistics = w.LogLines();
  ASSERT_FALSE(statistics.empty());

  // At each size the log keeps the defragmentation's lines, not a quick map's, and the map redraws
  // cells 0 to needed-1. needed is LastCluster / cpc + 1: LastCluster 1000 with cpc 2 gives 501
  // cells.
  for (const QSize size : {large, QSize(800, 600), QSize(1, 1)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    ResizeAndSettle(w, size);
    EXPECT_EQ(w.LogLines(), statistics) << "a quick map replaced the run's statistics";
    const MapWidget& map = *w.Map();
    const MapGeometry& g = map.Geometry();
    if (g.MapCellCount == 0) {
      EXPECT_FALSE(map.ShownText().isEmpty()) << "an empty box says it is too small";
      continue;
    }
    EXPECT_GE(g.MapRows, 1);
    const std::int64_t cpc = w.LastSummary().ClustersPerCell;
    ASSERT_GT(cpc, 0);
    const std::int64_t needed = w.LastSummary().LastCluster / cpc + 1;
    ASSERT_LE(needed, g.MapCellCount);
    // Every cell of the volume is drawn again, none past it.
    EXPECT_NE(map.ShownKind(static_cast<int>(needed - 1)), CellKind::Undrawn);
    if (needed < g.MapCellCount) {
      EXPECT_EQ(map.ShownKind(static_cast<int>(needed)), CellKind::Undrawn);
    }
    if (size == large) {
      // rowsUsed rounds up: 501 cells in 40 columns take 13 rows. The drawn rows times three must
      // reach twice the box height, so they cover at least two thirds of it.
      const std::int64_t rowsUsed = (needed + g.MapColumns - 1) / g.MapColumns;
      // The box height is the map's height less MapTop and 3 more pixels.
      const int boxHeight = map.height() - g.MapTop - 3;
      EXPECT_GE(rowsUsed * g.CellPitch * 3, boxHeight * 2) << "the rows leave a third of the box empty";
    }
  }
}

TEST_F(ZarnWindowTest, UnattendedRunWithoutADisplayRecordsTheShutDownOrRestartAsked) {
  struct Case {
    const char* name;
    const char* commandLine;
    bool batchOff;
    bool restart;
    std::vector<char> recorded;
  };
  // BatchOff gives 's' only for a batch run ("0"). Restart gives 'r' for both kinds. A scheduled
  // run with BatchOff records nothing.
  const Case cases[] = {
      {"batch with BatchOff", "0", true, false, {'s'}},
      {"batch with Restart", "0", false, true, {'r'}},
      {"scheduled with Restart", "1", false, true, {'r'}},
      {"batch asking for neither", "0", false, false, {}},
      {"scheduled run ignores BatchOff", "1", true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.restartRequests.clear();
    ClearErrors(infra.Errors);
    Setting("BatchDefrag", std::string("C"));
    Setting("AutoDefrag", std::string("D"));
    Setting("BatchOff", c.batchOff);
    Setting("Restart", c.restart);
    Zarn& w = MakeWindow(false);
    EXPECT_FALSE(w.Load(c.commandLine));
    EXPECT_EQ(w.ExitCode(), kExitOk);
    EXPECT_EQ(host.restartRequests, c.recorded);
  }
}

TEST_F(ZarnWindowTest, UnattendedRunNamingNoDriveLogsItAndFails) {
  Zarn& w = MakeWindow(false);
  EXPECT_FALSE(w.Load("X:"));
  EXPECT_EQ(w.ExitCode(), kExitRunFailed);
  EXPECT_NE(logStore.text.find("X: is not a drive of this machine"), std::string::npos) << logStore.text;
  // A drive that exists is still worked when another one does not.
  logStore.text.clear();
  Zarn& both = MakeWindow(false);
  EXPECT_FALSE(both.Load("X: D:"));
  EXPECT_EQ(both.ExitCode(), kExitRunFailed);
  EXPECT_NE(logStore.text.find("Defrag D:  "), std::string::npos) << logStore.text;
}

TEST_F(ZarnWindowTest, CleanRestartWarningOnlyAfterARealCleanRestart) {
  // The keys a clean restart parks, beside the ones they park.
  const char* savedServices = "System\\CurrentControlSet\\Services<Save>";
  const char* savedRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run<Save>";
  struct Case {
    const char* name;
    bool servicesSaved;
    bool runKeyParked;
    bool settingsSuspended;
    bool warned;
  };
  const Case cases[] = {
      {"ordinary scheduled start", false, false, false, false},
      {"services saved by a clean restart", true, false, false, true},
      {"a Run key parked by a clean restart", false, true, false, true},
      {"desktop settings suspended", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages.shown.clear();
    ClearErrors(infra.Errors);
    // A key is created or deleted, so each case starts from its own registry state rather than the
    // previous case's.
    const auto mark = [&](platform::RegRoot root, const char* key, bool present) {
      if (present) {
        registry.CreateKey(root, key);
      } else {
        registry.DeleteKey(root, key);
      }
    };
    mark(platform::RegRoot::LocalMachine, savedServices, c.servicesSaved);
    mark(platform::RegRoot::CurrentUser, savedRun, c.runKeyParked);
    Setting("Restore", c.settingsSuspended);
    // An empty schedule makes Load("1") open the window, where the warning would be shown.
    Setting("AutoDefrag", std::string(""));  // no schedule: the window opens
    Zarn& w = MakeWindow();
    w.Load("1");
    bool warned = false;
    for (const std::string& m : messages.shown) {
      if (m.rfind("Your system is running without your normal services", 0) == 0) warned = true;
    }
    EXPECT_EQ(warned, c.warned);
    w.State().Closing = true;
  }
}

TEST_F(ZarnWindowTest, HostFolderDriveSaysWhyItHasNoMapAndTheMessageWraps) {
  SimVolume folder;
  folder.driveIndex = 4;
  folder.label = "HOME";
  folder.fileSystem = "host folder";
  // engineDrive false marks a drive the engine cannot map. An analysis then shows text instead of
  // the map and hides the legend and the fragmentation bar.
  folder.engineDrive = false;
  engine.AddVolume(folder);
  Zarn& w = MakeWindow();
  ASSERT_TRUE(w.Load(""));
  w.SelectAndMap(4);
  Action("File_(0)")->trigger();
  const QString shown = w.Map()->ShownText();
  EXPECT_TRUE(shown.startsWith("F: cannot be analyzed.")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("folder of the host")) << shown.toStdString();
  EXPECT_FALSE(w.Map()->Legend()->isVisible());
  EXPECT_NE(Child<QLabel>("Label(2)")->text(), "0% frag.");
  EXPECT_FALSE(Child<QFrame>("FragBar(1)")->isVisible());
  // The message list shows the whole line: wrapped within the panel.
  auto* log = Child<QListWidget>("txtLog");
  ASSERT_GT(log->count(), 0);
  // Wrapping is checked on the line's rectangle: it stays within the viewport width. If the text
  // is wider than the viewport, the line must span at least two font lines.
  const QRect line = log->visualItemRect(log->item(0));
  EXPECT_LE(line.right(), log->viewport()->width());
  const int needed = log->fontMetrics().horizontalAdvance(log->item(0)->text());
  if (needed > log->viewport()->width()) {
    EXPECT_GE(line.height(), 2 * log->fontMetrics().height());
  }
  // A drive with a map brings the map and its legend back.
  w.SelectAndMap(1);
  EXPECT_TRUE(w.Map()->ShownText().isEmpty());
  EXPECT_TRUE(w.Map()->Legend()->isVisible());
}

}  // namespace
}  // namespace zarnix::app

namespace zarnix::app {
namespace {

// The window's side of the restart stages: which setup step each start
// calls, with which plan the stage's pass runs, and the undo of a setup
// a start finds unfinished.
TEST_F(ZarnWindowTest, RestartStagesCallTheSetupInTheirOrder) {
  std::vector<std::string> calls;
  // Swaps the window's system hooks for recorders, so each stage's calls can be compared in order.
  const auto install = [&](Zarn& w) {
    menus::SystemControl& c = w.SystemEntries();
    c.ResumeVmStage = [&] {
      calls.push_back("resume");
      // Resume sets 64 MB, which the stage's pass must then carry in its request.
      w.State().VmPlan.NewPagingMB = 64;
      return true;
    };
    c.NextVmStage = [&] {
      calls.push_back("next " + std::to_string(w.State().VmStage));
      // The next step asks the host for a restart, which shows up as one 'r'.
      w.RestartSystem('r');
    };
    c.RunVmStages = [&] { calls.push_back("prepare"); };
    c.FinishVmSetup = [&] { calls.push_back("finish"); };
    c.UndoVmSetup = [&] { calls.push_back("undo"); };
  };

  // Stage 1: the asked size reaches the pass, then the next step restarts.
  Zarn& one = MakeWindow(false);
  install(one);
  EXPECT_FALSE(one.Load("^1D"));
  EXPECT_EQ(calls, (std::vector<std::string>{"resume", "next 1"}));
  ASSERT_FALSE(engine.history.empty());
  EXPECT_EQ(engine.history.back().second.VmStage, 1);
  EXPECT_EQ(engine.history.back().second.Vm.NewPagingMB, 64);
  EXPECT_EQ(host.restartRequests, std::vector<char>{'r'});
  window.reset();

  // "^0" repeats the preparing pass; the last stage ends the setup and a
  // run nobody watches exits as done.
  for (const auto& [line, wanted] :
       {std::pair<std::string, std::vector<std::string>>{"^0D", {"prepare"}}, {"^4D", {"resume", "finish"}}}) {
    SCOPED_TRACE(line);
    calls.clear();
    Zarn& w = MakeWindow(false);
    install(w);
    EXPECT_FALSE(w.Load(line));
    EXPECT_EQ(calls, wanted);
    EXPECT_EQ(w.ExitCode(), kExitOk);
    window.reset();
  }

  // An interactive start that finds a setup left unfinished undoes it.
  calls.clear();
  // A path in SSD is what the interactive start finds as a setup left unfinished, and only the
  // undo hook runs.
  Setting("SSD", std::string("D:\\"));
  Zarn& later = MakeWindow(true);
  install(later);
  later.Load("");
  EXPECT_EQ(calls, std::vector<std::string>{"undo"});
}

}  // namespace
}  // namespace zarnix::app
