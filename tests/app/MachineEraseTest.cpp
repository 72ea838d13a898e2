// The window's "X free space" command on a machine's FAT image drive, under
// Windows XP (the erase file through the volume) and Windows 98 SE (direct
// writes through the device): every free unit ends up holding the pattern,
// the files are untouched, the log gets the "Erase " summary and "Done" is
// shown; a stop half-way shows "This operation was canceled" instead, and
// a damaged volume is refused before any write.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include "MachineWindow.h"
#include "tests/TestPaths.h"
#include "system/erase/EraseFreeSpace.h"
#include "tests/system/EraseImageChecks.h"

namespace zarnix::app {
namespace {

using zarnix::testing::ChangedFiles;
using zarnix::testing::CheckVolume;
using zarnix::testing::FileHashes;
using zarnix::testing::HasEraseFile;
using zarnix::testing::ScanUnallocated;

namespace fs = std::filesystem;

class MachineErase : public ::testing::TestWithParam<platform::Edition> {
 protected:
  void SetUp() override {
    dir = fs::path(ZARNIX_BINARY_DIR) / "test-app-erase" /
          (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 40) +
           std::to_string(static_cast<int>(GetParam())));
    fs::remove_all(dir);
    fs::create_directories(dir);
    image = dir / "d.img";
    // 4 MiB of leftovers from deleted files spread over the volume.
    ASSERT_EQ(test::Shell("mkfs.fat -C -F 16 -s 4 " + image.string() + " 12288"), 0);
    const std::string mt = "MTOOLS_SKIP_CHECK=1 ";
    for (int i = 1; i <= 10; ++i) {
      const fs::path src = dir / ("F" + std::to_string(i) + ".BIN");
      const auto bytes = test::Pattern(static_cast<std::size_t>(60000 + 37000 * i), static_cast<std::uint32_t>(i));
      std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
      ASSERT_EQ(test::Shell(mt + "mcopy -i " + image.string() + " " + src.string() + " ::F" + std::to_string(i) + ".BIN"), 0);
    }
    for (int i = 1; i <= 10; i += 2) {
      ASSERT_EQ(test::Shell(mt + "mdel -i " + image.string() + " ::F" + std::to_string(i) + ".BIN"), 0);
    }
    before = FileHashes(image);
    ASSERT_EQ(before.size(), 5u);
    std::string error;
    machine = test::MachineWithImageDrive(dir / "machine", 'D', image, GetParam(), error);
    ASSERT_TRUE(machine.has_value()) << error;
  }

  // The window over the machine, running as the machine's edition so that
  // each parameter takes its own path (9x or NT family).
  std::unique_ptr<test::MachineWindow> Open() {
    auto mw = std::make_unique<test::MachineWindow>(*machine);
    mw->host.edition = platform::OsVersionOf(GetParam());
    if (!mw->Load()) return nullptr;
    return mw;
  }

  fs::path dir, image;
  std::map<std::string, std::string> before;
  std::optional<platform::Machine> machine;
};

TEST_P(MachineErase, ErasesEveryFreeUnitLogsTheDriveAndSaysDone) {
  const auto window = Open();
  ASSERT_NE(window, nullptr);
  test::MachineWindow& mw = *window;
  Zarn& w = *mw.window;
  ASSERT_EQ(w.State().CurrentDrive, 2);
  // The page cancelled: nothing runs, nothing is logged.
  mw.prefs.accept = false;
  w.EraseFreeSpace();
  EXPECT_EQ(mw.prefs.titles, std::vector<std::string>{"X free space"});
  EXPECT_EQ(mw.logStore.text.find("Erase "), std::string::npos);
  ASSERT_GT(ScanUnallocated(image, system::kErasePattern).dirtyUnits, 0);

  mw.prefs.accept = true;
  mw.prefs.results.EraseDrive = 2;  // D:, chosen on the page
  std::string erasedShown;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const std::string name = w.findChild<QLabel*>("Label(6)")->text().toStdString();
    const std::string value = w.findChild<QLabel*>("Label(7)")->text().toStdString();
    if (name == "Erased:" && !value.empty()) erasedShown = value;
  });
  watch.start(0);
  w.EraseFreeSpace();
  watch.stop();
  mw.volumes.End();
  EXPECT_NE(mw.logStore.text.find("Erase D:"), std::string::npos) << mw.logStore.text;
  EXPECT_EQ(mw.messages.shown, std::vector<std::string>{"Done"});
  EXPECT_NE(erasedShown.find(" MB"), std::string::npos) << erasedShown;
  const auto scan = ScanUnallocated(image, system::kErasePattern);
  EXPECT_GT(scan.units, 0);
  EXPECT_EQ(scan.dirtyUnits, 0) << "first: " << scan.firstDirty;
  EXPECT_EQ(ChangedFiles(before, FileHashes(image)), std::vector<std::string>{});
  EXPECT_EQ(CheckVolume(image).first, 0) << CheckVolume(image).second;
  EXPECT_FALSE(HasEraseFile(image));
}

TEST_P(MachineErase, EscHalfWayStopsWithoutDoneAndLeavesFilesIntact) {
  const auto window = Open();
  ASSERT_NE(window, nullptr);
  test::MachineWindow& mw = *window;
  Zarn& w = *mw.window;
  mw.prefs.accept = true;
  mw.prefs.results.EraseDrive = 2;
  QTimer watch;
  bool pressed = false;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const std::string value = w.findChild<QLabel*>("Label(7)")->text().toStdString();
    if (!pressed && !value.empty() && w.State().Busy) {
      pressed = true;
      QTest::keyClick(w.findChild<QListWidget*>("txtLog"), Qt::Key_Escape);
    }
  });
  watch.start(0);
  w.EraseFreeSpace();
  watch.stop();
  mw.volumes.End();
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(w.State().LastRunStopped);
  EXPECT_EQ(w.findChild<QLabel*>("Label(14)")->text().toStdString(), "This operation was canceled");
  EXPECT_TRUE(mw.messages.shown.empty()) << mw.messages.shown.front();
  EXPECT_NE(mw.logStore.text.find("Erase D:"), std::string::npos) << mw.logStore.text;
  EXPECT_NE(mw.logStore.text.find("This operation was canceled"), std::string::npos) << mw.logStore.text;
  EXPECT_EQ(ChangedFiles(before, FileHashes(image)), std::vector<std::string>{});
  EXPECT_EQ(CheckVolume(image).first, 0) << CheckVolume(image).second;
  EXPECT_FALSE(HasEraseFile(image));
}

// "Write zeros" chosen on the page: every free unit holds zeros instead of
// the pattern, the files stay as they were, and the window says "Done".
// On both paths the zeros end as holes punched in the image (the 9x path
// zeroes the free clusters, the NT path gives back the erase file's
// clusters before deleting it), so the image's allocation shrinks by at
// least the deleted files' data.
TEST_P(MachineErase, ZerosChosenOnThePageReplaceThePattern) {
  struct stat st {};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  const std::int64_t allocatedBefore = static_cast<std::int64_t>(st.st_blocks) * 512;
  const auto window = Open();
  ASSERT_NE(window, nullptr);
  test::MachineWindow& mw = *window;
  Zarn& w = *mw.window;
  mw.prefs.accept = true;
  mw.prefs.results.EraseDrive = 2;
  mw.prefs.results.EraseZero = true;
  w.EraseFreeSpace();
  mw.volumes.End();
  EXPECT_EQ(mw.messages.shown, std::vector<std::string>{"Done"});
  const auto zeros = ScanUnallocated(image, 0x00);
  EXPECT_GT(zeros.units, 0);
  EXPECT_EQ(zeros.dirtyUnits, 0) << "first: " << zeros.firstDirty;
  EXPECT_EQ(ChangedFiles(before, FileHashes(image)), std::vector<std::string>{});
  EXPECT_EQ(CheckVolume(image).first, 0) << CheckVolume(image).second;
  EXPECT_FALSE(HasEraseFile(image));
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  // Five deleted files of 60 to 400 KB each: over 1 MB given back.
  EXPECT_LT(static_cast<std::int64_t>(st.st_blocks) * 512 + (1 << 20), allocatedBefore);
}

// The erase makes the checks a defragment makes first: a chain that runs
// into a cluster the FAT calls free (a deleted file's, still holding its
// data) makes it refuse the volume with the structural error, before any
// write.
TEST_P(MachineErase, AChainIntoAFreeClusterIsRefusedAsStructuralErrorsBeforeAnyWrite) {
  {
    // F2.BIN's first link pointed at deleted F1.BIN's first cluster.
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    auto le = [&](std::uint64_t at, int width) {
      std::uint64_t v = 0;
      f.seekg(static_cast<std::streamoff>(at));
      for (int i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(f.get() & 0xFF) << (8 * i);
      return v;
    };
    const std::uint64_t bps = le(11, 2), fat = le(14, 2) * bps, fatBytes = le(22, 2) * bps;
    const std::uint64_t root = fat + 2 * fatBytes;
    std::uint64_t f1 = 0, f2 = 0;
    for (std::uint64_t at = root; at < root + 32 * le(17, 2); at += 32) {
      std::string name(11, ' ');
      f.seekg(static_cast<std::streamoff>(at));
      f.read(name.data(), 11);
      if (name == "\xE5" "1      BIN") f1 = le(at + 26, 2);
      if (name == "F2      BIN") f2 = le(at + 26, 2);
    }
    ASSERT_NE(f1, 0u);
    ASSERT_NE(f2, 0u);
    for (const std::uint64_t copy : {fat, fat + fatBytes}) {
      f.seekp(static_cast<std::streamoff>(copy + 2 * f2));
      const char link[2] = {static_cast<char>(f1 & 0xFF), static_cast<char>(f1 >> 8)};
      f.write(link, 2);
    }
  }
  const std::vector<char> bytesBefore = [&] {
    std::ifstream in(image, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }();
  const auto window = Open();
  ASSERT_NE(window, nullptr);
  test::MachineWindow& mw = *window;
  Zarn& w = *mw.window;
  mw.prefs.accept = true;
  mw.prefs.results.EraseDrive = 2;
  w.EraseFreeSpace();
  mw.volumes.End();
  std::ifstream in(image, std::ios::binary);
  EXPECT_TRUE(std::vector<char>(std::istreambuf_iterator<char>(in), {}) == bytesBefore) << "the erase wrote";
  EXPECT_EQ(std::count(mw.messages.shown.begin(), mw.messages.shown.end(), "Done"), 0);
  std::string shown;
  for (const std::string& m : mw.messages.shown) shown += m + "\n";
  EXPECT_NE((shown + mw.logStore.text).find("Structural errors have been detected on this drive."), std::string::npos)
      << shown << mw.logStore.text;
}

INSTANTIATE_TEST_SUITE_P(Editions, MachineErase,
                         ::testing::Values(platform::Edition::WinXP, platform::Edition::Win98SE),
                         [](const auto& p) { return p.param == platform::Edition::WinXP ? "XP" : "Win98SE"; });

}  // namespace
}  // namespace zarnix::app
