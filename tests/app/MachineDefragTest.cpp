// The window defragments a FAT image drive of a machine end to end: the
// image is built by mkfs.fat and mtools, and checked afterwards by
// fsck.fat and by reading every file back with mtools.
#include "tests/TestPaths.h"
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "AppFakes.h"
#include "MachineWindow.h"
#include "app/EngineDriveEngine.h"
#include "app/MachineVolumes.h"
#include "app/MapWidget.h"
#include "app/Zarn.h"
#include "infra/Settings.h"
#include "platform/machine/DriveTable.h"
#include "platform/machine/Machine.h"
#include "platform/registry/MemoryRegistry.h"

namespace zarnix::app {
namespace {

using test::Output;
using test::Shell;

namespace fs = std::filesystem;

// A file of pseudo-random bytes (the same for the same seed).
void WriteFile(const fs::path& path, std::size_t size, std::uint32_t seed) {
  // The engine's drive uses the same bytes for the same seed, so each run builds identical files.
  std::ofstream f(path, std::ios::binary);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    // Linear congruential step modulo 2^32. Only the top byte is written, since the low bits of
    // this generator repeat with short periods.
    x = x * 1664525u + 1013904223u;
    f.put(static_cast<char>(x >> 24));
  }
}

class MachineDefragTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp skips the test body too.
    if (Shell("command -v mkfs.fat && command -v mcopy && command -v fsck.fat") != 0) {
      GTEST_SKIP() << "mkfs.fat, mtools or fsck.fat missing";
    }
    // One folder per test, cleared first so an image left by an earlier run cannot alter the
    // fixture.
    dir = fs::path(ZARNIX_BINARY_DIR) / "test-app-machine" /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    image = (dir / "d.img").string();
    // Small files with gaps between them, then larger ones that must be
    // split over the gaps: fragmented files for the defragmentation.
    ASSERT_EQ(Shell("mkfs.fat -C -F 16 -s 1 -n TESTVOL " + image + " 8192"), 0);
    const std::string mt = "MTOOLS_SKIP_CHECK=1 ";
    // S1..S12 hold 9000 + 2048*i bytes, so S1 is 11048 and S12 is 33576.
    for (int i = 1; i <= 12; ++i) {
      const std::string name = "S" + std::to_string(i) + ".BIN";
      WriteFile(dir / name, static_cast<std::size_t>(9000 + 2048 * i), static_cast<std::uint32_t>(i));
      ASSERT_EQ(Shell(mt + "mcopy -i " + image + " " + (dir / name).string() + " ::" + name), 0);
    }
    // Deleting the odd files leaves gaps of 11048 up to 31528 bytes between the even ones.
    for (int i = 1; i <= 12; i += 2) ASSERT_EQ(Shell(mt + "mdel -i " + image + " ::S" + std::to_string(i) + ".BIN"), 0);
    // L1..L4 hold 45000 to 60000 bytes, more than the largest gap, so the drive ends up with files
    // in pieces.
    for (int i = 1; i <= 4; ++i) {
      const std::string name = "L" + std::to_string(i) + ".BIN";
      WriteFile(dir / name, static_cast<std::size_t>(40000 + 5000 * i), static_cast<std::uint32_t>(100 + i));
      ASSERT_EQ(Shell(mt + "mcopy -i " + image + " " + (dir / name).string() + " ::" + name), 0);
    }
    // Taken before the machine is built; each test compares the image against this after the
    // window's work.
    before = Hashes();
    ASSERT_FALSE(before.empty());

    std::string error;
    // The image becomes drive D: of an XP machine; C: is the host folder.
    machine = test::MachineWithImageDrive(dir / "machine", 'D', image, platform::Edition::WinXP, error);
    ASSERT_TRUE(machine.has_value()) << error;
  }

  // Maps each name listed by mdir -b to md5sum's output for its contents as read back by mtype.
  std::map<std::string, std::string> Hashes() {
    std::map<std::string, std::string> h;
    const std::string names = Output("MTOOLS_SKIP_CHECK=1 mdir -b -i " + image + " ::");
    std::size_t pos = 0;
    while (pos < names.size()) {
      // A last line without a newline runs to the end of the text.
      std::size_t end = names.find('\n', pos);
      if (end == std::string::npos) end = names.size();
      std::string path = names.substr(pos, end - pos);
      pos = end + 1;
      const auto slash = path.rfind('/');
      const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
      // A path ending in '/' gives an empty name and is skipped.
      if (name.empty()) continue;
      h[name] = Output("MTOOLS_SKIP_CHECK=1 mtype -i " + image + " ::" + name + " | md5sum");
    }
    return h;
  }

  fs::path dir;
  std::string image;
  std::map<std::string, std::string> before;
  std::optional<platform::Machine> machine;
};

TEST_F(MachineDefragTest, DefragmentingAFatDriveKeepsEveryFileAndLeavesNoneFragmented) {
  test::MachineWindow mw(*machine);
  const std::vector<DriveEntry> drives = mw.volumes.Drives();
  // C: is the host folder and D: the image.
  ASSERT_EQ(drives.size(), 2u);  // C: the host folder, D: the image
  EXPECT_FALSE(drives[0].engineDrive);
  EXPECT_TRUE(drives[1].engineDrive);
  EXPECT_EQ(drives[1].fileSystem, "FAT16");
  ASSERT_TRUE(mw.Load());
  Zarn& w = *mw.window;
  EXPECT_EQ(w.State().CurrentDrive, 2);  // C: is files only: the first volume is shown
  w.RunAnalyze();
  // Without fragmented files the defragment below would prove nothing.
  ASSERT_GT(w.LastSummary().FragmentedCount, 0) << mw.logStore.text;

  w.RunDefragment();
  EXPECT_TRUE(w.State().DefragDone) << mw.logStore.text;
  EXPECT_TRUE(mw.messages.shown.empty()) << (mw.messages.shown.empty() ? "" : mw.messages.shown[0]);
  EXPECT_NE(mw.logStore.text.find("Defrag D:  "), std::string::npos);
  EXPECT_EQ(w.LastSummary().FragmentedCount, 0) << mw.logStore.text;
  // Ended before fsck.fat and mtools check the image from outside, so they see it after the
  // window's work is over.
  mw.volumes.End();

  EXPECT_EQ(Shell("fsck.fat -n " + image), 0);
  // Every file keeps its exact bytes.
  EXPECT_EQ(Hashes(), before);

  // A second defragmentation finds nothing to do.
  w.RunAnalyze();
  EXPECT_EQ(w.LastSummary().FragmentedCount, 0);
}

TEST_F(MachineDefragTest, EscAfterTheFirstMoveStopsWithTheVolumeIntact) {
  test::MachineWindow mw(*machine);
  ASSERT_TRUE(mw.Load());
  Zarn& w = *mw.window;

  // Watches the pass from the event pump and presses Esc once a file has
  // been moved.
  QTimer watch;
  bool pressed = false;
  // A zero-interval timer fires whenever the event loop runs, which here is while the defragment
  // services the window. The flag keeps it to a single Esc.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!pressed && mw.engine->State().MovedCount > 0) {
      pressed = true;
      QTest::keyClick(w.findChild<QListWidget*>("txtLog"), Qt::Key_Escape);
    }
  });
  watch.start(0);
  w.RunDefragment();
  watch.stop();
  mw.volumes.End();
  ASSERT_TRUE(pressed);
  // Stopped part way: the run is marked stopped and not done, while the checks below show the
  // volume still valid and every file unchanged.
  EXPECT_TRUE(w.State().LastRunStopped);
  EXPECT_FALSE(w.State().DefragDone);
  EXPECT_NE(mw.logStore.text.find("This operation was canceled"), std::string::npos);
  EXPECT_EQ(Shell("fsck.fat -n " + image), 0);
  EXPECT_EQ(Hashes(), before);
}

TEST_F(MachineDefragTest, ProgressPanelAndStatusLineFollowTheMoves) {
  test::MachineWindow mw(*machine);
  ASSERT_TRUE(mw.Load());
  Zarn& w = *mw.window;
  const auto text = [&](const char* name) { return w.findChild<QLabel*>(name)->text().toStdString(); };

  // What the panel's four rows and the status line show each time the
  // window's events run during the defragment.
  struct Sample {
    // Row captions and their values, in the panel's order.
    std::vector<std::string> names, values;
    std::string status;
  };
  std::vector<Sample> samples;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    Sample s;
    // Caption and value labels of the panel's four rows.
    for (const auto& [name, value] : {std::pair{"Label(6)", "Label(7)"}, {"Label(8)", "Label(9)"},
                                      {"Label(10)", "Label(11)"}, {"Label(4)", "Label(12)"}}) {
      s.names.push_back(text(name));
      s.values.push_back(text(value));
    }
    s.status = text("Label(14)");
    // Once a move phase has named itself in the panel's frame.
    const std::string phase = w.findChild<QGroupBox*>("Progress")->title().toStdString();
    // Samples taken before a move phase has named itself are dropped, so every sample shows the
    // move rows.
    if (mw.engine->State().MovePhaseActive && phase != "Analyzing") samples.push_back(s);
  });
  watch.start(0);
  w.RunDefragment();
  watch.stop();
  mw.volumes.End();
  ASSERT_TRUE(w.State().DefragDone);
  ASSERT_FALSE(samples.empty());

  const std::vector<std::string> rows{"Fragments:", "Gaps:", "Moved:", "Moving:"};
  bool sawPath = false;
  for (const Sample& s : samples) {
    EXPECT_EQ(s.names, rows);
    // "Moving:" names a large file, "..." for a small one; the status line
    // the file being moved (or nothing before the first move).
    EXPECT_TRUE(s.values[3].empty() || s.values[3] == "..." || s.values[3].rfind("D:\\", 0) == 0) << s.values[3];
    if (!s.status.empty()) {
      ASSERT_EQ(s.status.rfind("D:\\", 0), 0u) << s.status;
      // Removing the three characters "D:\" leaves a name that must be one of the drive's files
      // listed before the defragment.
      EXPECT_EQ(before.count(s.status.substr(3)), 1u) << s.status << " is no file of the drive";
      sawPath = true;
    }
    for (int figure : {0, 1, 2}) {
      // The first three values are counts: only digits and spaces.
      EXPECT_EQ(s.values[figure].find_first_not_of(" 0123456789"), std::string::npos) << s.values[figure];
    }
  }
  EXPECT_TRUE(sawPath);
  // "Moved:" counts up to the files the pass moved.
  int lastMoved = 0;
  // An empty value is skipped; each number must not fall below the last, nor exceed the engine's
  // final moved count.
  for (const Sample& s : samples) {
    if (s.values[2].empty()) continue;
    const int moved = std::stoi(s.values[2]);
    EXPECT_GE(moved, lastMoved);
    EXPECT_LE(moved, mw.engine->State().MovedCount);
    lastMoved = moved;
  }
  // At least one move was seen counted.
  EXPECT_GT(lastMoved, 0);
}

TEST(MachineNtfsDrive, IsMappedAnalysedAndDefragmented) {
  if (Shell("command -v mkntfs && command -v ntfscp") != 0) GTEST_SKIP() << "ntfs-3g tools missing";
  const fs::path dir = fs::path(ZARNIX_BINARY_DIR) / "test-app-machine" / "ntfs";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string image = (dir / "e.img").string();
  // A 16 MB image, formatted quickly as NTFS without zeroing.
  ASSERT_EQ(Shell("truncate -s 16M " + image + " && mkntfs -F -f -q -L NTDATA " + image), 0);
  WriteFile(dir / "a.bin", 200000, 7);
  ASSERT_EQ(Shell("ntfscp -f " + image + " " + (dir / "a.bin").string() + " a.bin"), 0);
  // A hash of the whole image, so the analysis can be shown to write nothing at all.
  const std::string hashBefore = Output("md5sum < " + image);
  std::string error;
  auto machine = test::MachineWithImageDrive(dir / "machine", 'E', image, platform::Edition::WinXP, error);
  ASSERT_TRUE(machine.has_value()) << error;

  test::MachineWindow mw(*machine);
  ASSERT_TRUE(mw.Load());
  Zarn& w = *mw.window;
  EXPECT_EQ(w.State().CurrentDrive, 3);
  EXPECT_TRUE(w.LastSummary().IsNtfs);
  w.RunAnalyze();
  EXPECT_TRUE(mw.messages.shown.empty()) << (mw.messages.shown.empty() ? "" : mw.messages.shown[0]);
  EXPECT_TRUE(w.State().AnalysisValid);
  bool sawMft = false;
  // At least one map cell must be shown as MFT.
  for (int c = 0; c < w.Map()->Geometry().MapCellCount; ++c) sawMft = sawMft || w.Map()->ShownKind(c) == CellKind::Mft;
  EXPECT_TRUE(sawMft);
  EXPECT_NE(mw.logStore.text.find("Analyze E:  "), std::string::npos);

  EXPECT_EQ(Output("md5sum < " + image), hashBefore);  // the analysis wrote nothing
  // Reading the file's contents rather than the image, since a defragment may move its clusters.
  const std::string contentBefore = Output("ntfscat " + image + " a.bin | md5sum");
  w.RunDefragment();
  EXPECT_TRUE(mw.messages.shown.empty()) << (mw.messages.shown.empty() ? "" : mw.messages.shown[0]);
  EXPECT_NE(mw.logStore.text.find("Defrag E:  "), std::string::npos);
  EXPECT_TRUE(w.State().DefragDone);
  mw.volumes.End();
  // -n makes ntfsfix only check, changing nothing.
  EXPECT_EQ(Shell("ntfsfix -n " + image), 0);
  EXPECT_EQ(Output("ntfscat " + image + " a.bin | md5sum"), contentBefore);
}

}  // namespace
}  // namespace zarnix::app
