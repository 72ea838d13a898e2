// The MFT tuneup from the Tune menu, with the real preferences dialog, on
// a machine's NTFS image drive whose MFT is in pieces and whose first run
// lies outside the zone the volume reports. The analysis says so, the page
// offers its OK, and OK runs the defragment that gathers the MFT behind its
// first run: sleuthkit's istat shows record 0's data in one run, ntfsfix
// finds nothing and every file reads as before. Cancel on the page leaves
// the image as it was, byte for byte.
#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "AppFakes.h"
#include "MachineWindow.h"
#include "app/Preferences.h"
#include "app/Zarn.h"
#include "platform/MessageBoxService.h"
#include "tests/TestPaths.h"
#include "tests/support/PreferenceNtfsImages.h"

namespace zarnix::app {
namespace {

namespace fs = std::filesystem;
using test::Output;
using test::Shell;

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

using LcnRuns = std::vector<std::pair<long long, long long>>;  // (lcn, length)

// istat -r of record 0: the runs of the MFT's data.
LcnRuns MftRuns(const std::string& image) {
  std::istringstream in(Output("istat -r " + Quoted(image) + " 0 2>/dev/null"));
  LcnRuns runs;
  std::string line;
  bool inData = false;
  while (std::getline(in, line)) {
    if (line.rfind("Type: ", 0) == 0) {
      inData = line.find("$DATA (128-") != std::string::npos;
      continue;
    }
    long long start = 0, length = 0;
    if (inData && std::sscanf(line.c_str(), " Starting address: %lld, length: %lld", &start, &length) == 2) {
      runs.emplace_back(start, length);
    }
  }
  return runs;
}

// What the page showed and what was clicked on it.
struct PageVisit {
  bool seen = false;
  bool okEnabled = false;
};

class MachineMftTuneupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("(command -v mkntfs && command -v istat && command -v ntfsfix && command -v ntfscat)") != 0) {
      GTEST_SKIP() << "ntfs-3g or sleuthkit missing";
    }
    dir = fs::path(ZARNIX_BINARY_DIR) / "test-app-mft-tuneup" /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    image = (dir / "d.img").string();
    ASSERT_TRUE(zarnix::testing::BuildMftOutsideZoneNtfsImage(image, files));
    mftBefore = MftRuns(image);
    ASSERT_GE(mftBefore.size(), 2u) << "the fixture's MFT is whole";
    std::string error;
    machine = test::MachineWithImageDrive(dir / "machine", 'D', image, platform::Edition::WinXP, error);
    ASSERT_TRUE(machine.has_value()) << error;
    mw = std::make_unique<test::MachineWindow>(*machine);
    pages = std::make_unique<SettingsPreferences>(mw->infra, nullptr);
    mw->opener = pages.get();
    ASSERT_TRUE(mw->Load());
    Zarn& w = *mw->window;
    pages->SetOwner(&w);
    pages->driveFileSystem = [&w](int driveIndex) { return w.DriveFileSystem(driveIndex); };
    pages->mftOutsideZone = [&w] { return w.LastSummary().MftOutsideZone; };
    pages->afterClose = [&w] { w.FollowSettings(); };
    ASSERT_EQ(w.State().CurrentDrive, 2);  // D:
  }
  void TearDown() override {
    if (mw) mw->volumes.End();
    mw.reset();
    if (!dir.empty()) fs::remove_all(dir);
  }

  // Opens the MFT tuneup from the Tune menu and clicks `button` on its page.
  PageVisit RunTuneupItem(const char* button) {
    PageVisit visit;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (visit.seen || dialog == nullptr || dialog->objectName() != "Settings") return;
      visit.seen = true;
      auto* ok = dialog->findChild<QAbstractButton*>("MFTCmd(0)");
      auto* chosen = dialog->findChild<QAbstractButton*>(button);
      visit.okEnabled = ok != nullptr && ok->isEnabled();
      if (chosen != nullptr) chosen->click();
    });
    poll.start(10);
    QAction* item = mw->window->findChild<QAction*>("Tune_(2)");
    EXPECT_NE(item, nullptr);
    if (item != nullptr) item->trigger();
    poll.stop();
    return visit;
  }

  std::string ImageHash() const { return Output("sha256sum " + Quoted(image)); }

  fs::path dir;
  std::string image;
  std::map<std::string, std::vector<std::uint8_t>> files;
  LcnRuns mftBefore;
  std::optional<platform::Machine> machine;
  std::unique_ptr<test::MachineWindow> mw;
  std::unique_ptr<SettingsPreferences> pages;
};

TEST_F(MachineMftTuneupTest, OkGathersTheMftAndKeepsEveryFile) {
  Zarn& w = *mw->window;
  w.RunAnalyze();
  ASSERT_TRUE(w.LastSummary().MftOutsideZone) << mw->logStore.text;

  mw->messages.answers = {platform::kIdNo};  // the restart question that follows
  const PageVisit visit = RunTuneupItem("MFTCmd(0)");
  ASSERT_TRUE(visit.seen);
  EXPECT_TRUE(visit.okEnabled);
  EXPECT_NE(mw->logStore.text.find("Defrag D:  "), std::string::npos) << mw->logStore.text;
  ASSERT_FALSE(mw->messages.shown.empty());
  EXPECT_NE(mw->messages.shown.back().find("You must restart your computer"), std::string::npos)
      << mw->messages.shown.back();

  // Gathered, the MFT has the zone right behind it: nothing left to offer.
  w.RunAnalyze();
  EXPECT_FALSE(w.LastSummary().MftOutsideZone);
  mw->volumes.End();

  const LcnRuns after = MftRuns(image);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].first, mftBefore[0].first) << "the first run, which the boot sector names, stays";
  long long clustersBefore = 0, clustersAfter = 0;
  for (const auto& [lcn, length] : mftBefore) clustersBefore += length;
  for (const auto& [lcn, length] : after) clustersAfter += length;
  EXPECT_EQ(clustersAfter, clustersBefore);
  EXPECT_EQ(Shell("ntfsfix -n " + Quoted(image)), 0);
  for (const auto& [path, data] : files) {
    std::string p = path;
    for (char& c : p) c = c == '\\' ? '/' : c;
    const std::string back = Output("LC_ALL=C.UTF-8 ntfscat " + Quoted(image) + " " + Quoted(p));
    EXPECT_TRUE(back == std::string(data.begin(), data.end())) << path << " changed";
  }
}

TEST_F(MachineMftTuneupTest, CancelLeavesTheImageByteIdentical) {
  Zarn& w = *mw->window;
  w.RunAnalyze();
  ASSERT_TRUE(w.LastSummary().MftOutsideZone);
  mw->volumes.End();
  const std::string before = ImageHash();
  const std::string logBefore = mw->logStore.text;

  const PageVisit visit = RunTuneupItem("MFTCmd(1)");
  ASSERT_TRUE(visit.seen);
  EXPECT_TRUE(visit.okEnabled);
  EXPECT_TRUE(mw->messages.shown.empty()) << "no restart question after a cancel";
  EXPECT_EQ(mw->logStore.text.find("Defrag D:", logBefore.size()), std::string::npos) << mw->logStore.text;
  mw->volumes.End();
  EXPECT_EQ(ImageHash(), before);
  EXPECT_EQ(MftRuns(image), mftBefore);
}

}  // namespace
}  // namespace zarnix::app
