// The virtual memory setup's stage panel in the main window, off-screen:
// a restart stage run from the window's command line shows its marks and
// its current line while the stage's pass runs, and the setup's end takes
// them away.
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "AppFakes.h"
#include "app/Zarn.h"
#include "app/ZarnVm.h"
#include "infra/Settings.h"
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
};

PanelView ReadPanel(Zarn& w) {
  PanelView v;
  auto* frame = w.findChild<QFrame*>("Text(4)");
  if (frame == nullptr) return v;
  v.shown = frame->isVisibleTo(&w);
  for (int i = 0; i < 4; ++i) {
    auto* mark = frame->findChild<QLabel*>(QString("Image2(%1)").arg(i));
    v.marks.push_back(mark != nullptr && mark->isVisibleTo(frame));
  }
  for (int i = 20; i <= 24; ++i) {
    auto* line = frame->findChild<QLabel*>(QString("Label(%1)").arg(i));
    if (line == nullptr) continue;
    v.lines.push_back(line->text().toStdString());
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

SimVolume DriveC() {
  SimVolume v;
  v.driveIndex = 1;
  v.label = "SYSTEM";
  v.fileSystem = "FAT32";
  v.clusterCount = 400;
  v.files.push_back({"C:\\BIG.DAT", {{0, 100}}, false, false, false});
  v.files.push_back({"C:\\FRAG.DAT", {{150, 10}, {300, 10}}, false, false, false});
  return v;
}

class VmStagePanelWindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureQtApplication(); }

  void SetUp() override {
    engine.AddVolume(DriveC());
    infra.services.clock = &clock;
    infra.services.messageBox = &messages;
    infra.services.registry = &registry;
    infra.services.logStore = &logStore;
    SaveSetting(infra, "FU", false);
    // The size the page asked for C: before the restarts.
    SaveListSetting(infra, "PagingIn", {"C:\\pagefile.sys 64 128"});
    SaveSetting(infra, "SSD", "C");
    window = std::make_unique<Zarn>(ZarnServices{engine, host, infra, clock, prefs, true});
    engine.window = window.get();
    InstallVmSetup(*window, infra, VmSetupServices{engine});
  }

  PanelWatchingEngine engine;
  test::FakeHost host;
  test::ScriptedMessages messages;
  platform::MemoryRegistry registry;
  test::MemoryLogStore logStore;
  Infra infra;
  test::RecordingPreferences prefs;
  test::InstantClock clock;
  std::unique_ptr<Zarn> window;
};

TEST_F(VmStagePanelWindowTest, LastStageShowsEveryMarkWhileItRunsAndTheEndClearsThem) {
  window->State().PagingFileBase = "pagefile";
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

  EXPECT_TRUE(window->State().StayOpen);
  const PanelView after = ReadPanel(*window);
  EXPECT_FALSE(after.shown);
  EXPECT_EQ(after.marks, (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(after.places.back(), "hidden");
}

}  // namespace
}  // namespace zarnix::app
