// The Tune menu's commands in the main window: the page, the MFT tuneup
// run after its page, and the restart question that records a restart of
// the machine on Yes.
#include <gtest/gtest.h>

#include <memory>

#include "AppFakes.h"
#include "app/Zarn.h"
#include "infra/Settings.h"
#include "platform/registry/MemoryRegistry.h"
#include "tests/support/SimulatedDriveEngine.h"

namespace zarnix::app {
namespace {

// The whole text the restart question must show. It is compared as one string with what
// ScriptedMessages recorded, so any change to its wording or its \r breaks the test.
const char* const kRestartQuestion =
    "You must restart your computer before the new settings will take effect.\r\rDo you want to restart your "
    "computer now?";

// A 400-cluster NTFS volume at drive index 1. It holds a 100-cluster file at the start and a file
// split into two 10-cluster runs at 150 and 300, so there is something to defragment.
SimVolume DriveC() {
  SimVolume v;
  v.driveIndex = 1;
  v.label = "SYSTEM";
  v.fileSystem = "NTFS";
  v.clusterCount = 400;
  v.files.push_back({"C:\\BIG.DAT", {{0, 100}}, false, false, false});
  v.files.push_back({"C:\\FRAG.DAT", {{150, 10}, {300, 10}}, false, false, false});
  return v;
}

TEST(ZarnTuneup, PagesRunsAndTheRestartQuestion) {
  test::EnsureQtApplication();
  struct Case {
    const char* title;
    bool accept;                 // the page closed without a cancel
    std::optional<int> answer;   // the restart question's answer; none: not asked
    bool mftRun;                 // a defragmentation with MftTuneupMode ran
  };
  // Only an accepted MFT tuneup page runs a pass. A cancelled page of any kind asks no restart
  // question, and each accepted page here asks it.
  const Case cases[] = {
      {"Display", true, platform::kIdYes, false},
      {"Internet tuneup", true, platform::kIdNo, false},
      {"Tuneup", false, std::nullopt, false},
      {"MFT tuneup", true, platform::kIdNo, true},
      {"MFT tuneup", true, platform::kIdYes, true},
      {"MFT tuneup", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + (c.accept ? " accepted" : " cancelled"));
    SimulatedDriveEngine engine;
    engine.AddVolume(DriveC());
    test::FakeHost host;
    test::ScriptedMessages messages;
    platform::MemoryRegistry registry;
    test::MemoryLogStore logStore;
    test::InstantClock clock;
    test::RecordingPreferences prefs;
    Infra infra;
    infra.services.clock = &clock;
    infra.services.messageBox = &messages;
    infra.services.registry = &registry;
    infra.services.logStore = &logStore;
    SaveSetting(infra, "FU", false);
    Zarn window(ZarnServices{engine, host, infra, clock, prefs, true});
    ASSERT_TRUE(window.Load(""));
    // The passes and messages that Load produced are set aside, so only what TuneupCommand adds is
    // checked.
    const std::size_t passesBefore = engine.history.size();
    messages.shown.clear();
    prefs.accept = c.accept;
    // An answer is queued only for cases where the question is expected to be asked.
    if (c.answer) messages.answers.push_back(*c.answer);

    window.TuneupCommand(c.title);

    EXPECT_EQ(prefs.titles, std::vector<std::string>{c.title});
    bool tuneupRun = false;
    // Only passes added after passesBefore are scanned; any MFT tuneup pass among them must also
    // be a full analysis with defragmentation requested.
    for (std::size_t i = passesBefore; i < engine.history.size(); ++i) {
      const PassRequest& r = engine.history[i].second;
      if (r.MftTuneupMode) {
        tuneupRun = true;
        EXPECT_TRUE(r.FullAnalysis && r.DefragRequested);
      }
    }
    EXPECT_EQ(tuneupRun, c.mftRun);
    // Whatever the case, the tuneup mode is off again once the command returns.
    EXPECT_FALSE(window.State().MftTuneupMode);
    EXPECT_EQ(messages.shown, c.answer ? std::vector<std::string>{kRestartQuestion} : std::vector<std::string>{});
    // Only Yes records one 'r' restart request on the host and marks the window as closing; No and
    // no question record nothing.
    const bool restart = c.answer == platform::kIdYes;
    EXPECT_EQ(host.restartRequests, restart ? std::vector<char>{'r'} : std::vector<char>{});
    EXPECT_EQ(window.State().Closing, restart);
  }
}

}  // namespace
}  // namespace zarnix::app
