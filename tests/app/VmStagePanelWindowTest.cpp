// The virtual memory setup's stage panel in the main window, off-screen:
// the setup started from the Tools menu with scripted page answers, and a
// restart stage run from the window's command line, show their marks and
// current line while the stage's pass runs; the setup's end takes them
// away.
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppFakes.h"
#include "app/MapWidget.h"
#include "app/Zarn.h"
#include "app/ZarnVm.h"
#include "infra/MachineFiles.h"
#include "infra/Settings.h"
#include "prefs/vm/VmPageData.h"
#include "system/vm/PagingTable.h"
#include "platform/registry/MemoryRegistry.h"
#include "tests/support/SimulatedDriveEngine.h"

namespace zarnix::app {
namespace {

// What the panel shows: visible marks, and each line's text and place
// ("done", "current", "coming"; "hidden" when not shown).
struct PanelView {
  int vmStage = 0;  // the stage of the pass it was read in
  bool shown = false;
  std::vector<bool> marks;
  std::vector<std::string> lines;
  std::vector<std::string> places;
  bool linesWhole = true;   // every line's text fits its label, inside the frame
  bool hidesDrives = false;  // an opaque frame over the whole drive panel
};

PanelView ReadPanel(Zarn& w) {
  PanelView v;
  auto* frame = w.findChild<QFrame*>("Text(4)");
  if (frame == nullptr) return v;
  v.shown = frame->isVisibleTo(&w);
  const auto* drives = w.findChild<QFrame*>("Text(1)");
  v.hidesDrives = drives != nullptr && frame->autoFillBackground() && frame->geometry().contains(drives->geometry());
  for (int i = 0; i < 4; ++i) {
    auto* mark = frame->findChild<QLabel*>(QString("Image2(%1)").arg(i));
    v.marks.push_back(mark != nullptr && mark->isVisibleTo(frame));
  }
  for (int i = 20; i <= 24; ++i) {
    auto* line = frame->findChild<QLabel*>(QString("Label(%1)").arg(i));
    if (line == nullptr) continue;
    v.lines.push_back(line->text().toStdString());
    v.linesWhole = v.linesWhole && line->fontMetrics().horizontalAdvance(line->text()) <= line->width() &&
                   line->geometry().right() < frame->width();
    v.places.push_back(line->isVisibleTo(frame) ? line->property("stage").toString().toStdString() : "hidden");
  }
  return v;
}

// The drive's pass notes what the panel shows while it runs.
class PanelWatchingEngine : public SimulatedDriveEngine {
 public:
  Zarn* window = nullptr;
  std::vector<PanelView> seen;
  VolumeSummary VolumePass(int driveIndex, const PassRequest& request, PassObserver& observer,
                           ErrorState& err) override {
    if (window != nullptr && request.DefragRequested) {
      seen.push_back(ReadPanel(*window));
      seen.back().vmStage = request.VmStage;
    }
    return SimulatedDriveEngine::VolumePass(driveIndex, request, observer, err);
  }
};

// The machine's files as the setup sees them, in memory (names compare
// without regard to case).
class MemoryFiles final : public FileService {
 public:
  std::map<std::string, std::string> files;
  std::vector<FoundEntry> Find(const std::string& path) override {
    const auto it = files.find(Key(path));
    if (it == files.end()) return {};
    return {FoundEntry{path.substr(path.rfind('\\') + 1), false, 0}};
  }
  std::int32_t SetAttributes(const std::string& path, std::uint32_t) override { return Has(path) ? 0 : 2; }
  std::int32_t ProbeReadWrite(const std::string& path) override { return Has(path) ? 0 : 2; }
  std::int32_t DeleteFile(const std::string& path) override { return files.erase(Key(path)) != 0 ? 0 : 2; }
  std::int32_t RemoveFolder(const std::string&) override { return 2; }
  std::int32_t CreateEmpty(const std::string& path, bool mustExist) override {
    if (mustExist && !Has(path)) return 2;
    files[Key(path)].clear();
    return 0;
  }
  std::int32_t ReadAll(const std::string& path, std::string& text) override {
    const auto it = files.find(Key(path));
    if (it == files.end()) return 2;
    text = it->second;
    return 0;
  }
  std::int32_t WriteAll(const std::string& path, const std::string& text) override {
    files[Key(path)] = text;
    return 0;
  }
  bool Has(const std::string& path) const { return files.count(Key(path)) != 0; }

 private:
  static std::string Key(std::string path) {
    for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return path;
  }
};

// The Virtual memory page answered by script: a 64 to 128 MB paging file
// on C:, to be placed.
class ScriptedVmPage final : public PreferencesOpener {
 public:
  prefs::VmPageData page;
  std::vector<std::string> titles;
  bool ShowPreferences(const std::string& title) override {
    titles.push_back(title);
    if (title != "Virtual memory") return false;
    system::vm::PagingEntry& c = page.PagingTableIn[static_cast<std::size_t>(system::vm::PagingIndexOfLetter('C'))];
    c = {system::vm::kPagingCustom, 64, 128, "", "C:\\pagefile.sys"};
    page.NewPagingMB = 64;
    page.NewPagingMaxMB = 128;
    page.CurrentDrive = 1;
    page.PagingChanged = true;
    return true;
  }
  prefs::SettingsResults Results() const override { return {}; }
};

SimVolume StageDriveC() {
  return SimFat32(1, "SYSTEM", 400,
                  {{"C:\\BIG.DAT", {{0, 100}}, false, false, false},
                   {"C:\\FRAG.DAT", {{150, 10}, {300, 10}}, false, false, false}});
}

SimVolume StageDriveD() {
  return SimFat32(2, "DATA", 400,
                  {{"D:\\DATA.BIN", {{0, 50}}, false, false, false}});
}

class VmStagePanelWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureQtApplication(); }

  void SetUp() override {
    engine.AddVolume(StageDriveC());
    test::UseTestServices(infra, clock, messages, registry, logStore);
  }

  // The window with its setup, over the page's answers and the files.
  void MakeWindow() {
    window = std::make_unique<Zarn>(ZarnServices{engine, host, infra, clock, page, true});
    engine.window = window.get();
    VmSetupServices services{engine};
    services.files = &files;
    services.page = &page.page;
    InstallVmSetup(*window, infra, services);
  }

  // A restart stage's start: what the page asked for C: before the restarts.
  void AfterTheRestarts() {
    // The size the page asked for C: before the restarts.
    SaveListSetting(infra, "PagingIn", {"C:\\pagefile.sys 64 128"});
    SaveSetting(infra, "SSD", "C");
  }

  PanelWatchingEngine engine;
  test::FakeHost host;
  test::ScriptedMessages messages;
  platform::MemoryRegistry registry;
  test::MemoryLogStore logStore;
  Infra infra;
  ScriptedVmPage page;
  MemoryFiles files;
  test::InstantClock clock;
  std::unique_ptr<Zarn> window;
};

TEST_F(VmStagePanelWindowTest, LastStageShowsEveryMarkWhileItRunsAndTheEndClearsThem) {
  AfterTheRestarts();
  MakeWindow();
  window->Load("^4C");
  const auto stagePass = std::find_if(engine.seen.begin(), engine.seen.end(),
                                      [](const PanelView& v) { return v.vmStage == 4; });
  ASSERT_NE(stagePass, engine.seen.end()) << "the stage ran no pass";
  const PanelView during = *stagePass;
  EXPECT_TRUE(during.shown);
  EXPECT_EQ(during.marks, (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(during.lines, (std::vector<std::string>{" Preparing the drive", " Compacting the pagefile",
                                                    " Allocating the new pagefile", " Reallocating space",
                                                    " Finishing up..."}));
  EXPECT_EQ(during.places, (std::vector<std::string>{"done", "done", "done", "done", "current"}));
  EXPECT_TRUE(during.linesWhole) << "a stage line is cut off";
  EXPECT_TRUE(during.hidesDrives) << "the drive list shows through the panel";

  EXPECT_TRUE(window->State().StayOpen);
  const PanelView after = ReadPanel(*window);
  EXPECT_FALSE(after.shown);
  EXPECT_EQ(after.marks, (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(after.places.back(), "hidden");
}

TEST_F(VmStagePanelWindowTest, RestartStagesMarkTheStagesDoneAndTheOneRunning) {
  struct Row {
    const char* command;
    int vmStage;
    std::vector<bool> marks;
    std::vector<std::string> places;
  };
  const Row rows[] = {
      {"^1C", 1, {true, true, false, false}, {"done", "done", "current", "coming", "coming"}},
      {"^3C", 3, {true, true, true, false}, {"done", "done", "done", "current", "coming"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    engine.seen.clear();
    AfterTheRestarts();
    MakeWindow();
    window->Load(row.command);
    const auto stagePass = std::find_if(engine.seen.begin(), engine.seen.end(),
                                        [&row](const PanelView& v) { return v.vmStage == row.vmStage; });
    ASSERT_NE(stagePass, engine.seen.end()) << "the stage ran no pass";
    EXPECT_TRUE(stagePass->shown);
    EXPECT_EQ(stagePass->marks, row.marks);
    EXPECT_EQ(stagePass->places, row.places);
    engine.window = nullptr;
    window.reset();
  }
}

TEST_F(VmStagePanelWindowTest, SetupFromToolsMenuPreparesTheDriveUnderThePanel) {
  MakeWindow();
  ASSERT_TRUE(window->Load(""));
  window->SystemEntries().StartVmSetup();
  EXPECT_EQ(page.titles, (std::vector<std::string>{"Virtual memory"}));
  ASSERT_FALSE(messages.shown.empty());
  // The setup's machine is left as the services default it: not XP.
  EXPECT_EQ(messages.shown.front(), "Shutdown all applications and\rbegin virtual memory setup?");
  EXPECT_TRUE(files.Has("C:\\PAGEFILE.NEW"));
  const auto preparing = std::find_if(engine.seen.begin(), engine.seen.end(),
                                      [](const PanelView& v) { return v.vmStage == -1; });
  ASSERT_NE(preparing, engine.seen.end()) << "the preparing pass did not run";
  EXPECT_TRUE(preparing->shown);
  EXPECT_EQ(preparing->marks, (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(preparing->lines[0], " Preparing the drive");
  EXPECT_EQ(preparing->places, (std::vector<std::string>{"current", "coming", "coming", "coming", "coming"}));
}

// The default machine's shape: C: a folder of the host (no map), D: a
// volume. The last stage works D:, and the window the user then gets
// shows D: as the first drive it can map.
class VmStageOnDataDriveTest : public VmStagePanelWindowTest {
 protected:
  void SetUp() override {
    SimVolume c;
    c.driveIndex = 1;
    c.label = "HOST";
    c.engineDrive = false;
    engine.AddVolume(c);
    engine.AddVolume(StageDriveD());
    infra.services.clock = &clock;
    infra.services.messageBox = &messages;
    infra.services.registry = &registry;
    infra.services.logStore = &logStore;
    SaveSetting(infra, "FU", false);
  }
};

TEST_F(VmStageOnDataDriveTest, AfterTheLastStageTheListMarksTheDriveTheMapShows) {
  SaveListSetting(infra, "PagingIn", {"D:\\pagefile.sys 64 128"});
  SaveSetting(infra, "SSD", "D");
  MakeWindow();
  window->Load("^4D");
  ASSERT_TRUE(window->State().StayOpen);
  EXPECT_EQ(window->State().CurrentDrive, 2);
  EXPECT_EQ(window->Map()->FittedFor(), 2) << "the map does not show D:";
  auto* list = window->findChild<QListWidget*>("List1");
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->currentItem(), nullptr);
  EXPECT_EQ(list->currentItem()->text().left(2).toStdString(), "D:") << "the list marks another drive than the map";
}

}  // namespace
}  // namespace zarnix::app
