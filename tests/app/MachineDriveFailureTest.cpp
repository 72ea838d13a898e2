// A drive the window cannot work goes through the volume pass like any
// other: an image held by another process is a busy drive (the busy box,
// its diagnostic record, a summary that says the run was canceled, a
// failed unattended run), an image with a garbage boot sector identifies
// as "Invalid media " with why. No message names the image on the host.
#include <signal.h>
#include <sys/types.h>

#include <QLabel>
#include <QListWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AppFakes.h"
#include "MachineWindow.h"
#include "app/DriveInfoPanel.h"
#include "app/MapWidget.h"
#include "app/Zarn.h"
#include "infra/Report.h"
#include "infra/Settings.h"
#include "tests/TestPaths.h"
#include "tests/support/ResultAssert.h"

namespace zarnix::app {
namespace {

namespace fs = std::filesystem;
using test::Output;
using test::Shell;

// Every text the user or the log sees after a run.
std::vector<std::string> AllTexts(const test::MachineWindow& mw) {
  std::vector<std::string> texts = mw.MessageLines();
  texts.insert(texts.end(), mw.messages.shown.begin(), mw.messages.shown.end());
  texts.push_back(mw.logStore.text);
  return texts;
}

void ExpectNoHostPath(const test::MachineWindow& mw, const fs::path& image) {
  for (const std::string& text : AllTexts(mw)) {
    EXPECT_EQ(text.find(image.parent_path().string()), std::string::npos) << text;
    EXPECT_EQ(text.find(image.filename().string()), std::string::npos) << text;
  }
}

// A process of its own that holds an exclusive lock on the file, as a
// second program working the same image does.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& file) {
    const std::string pid = Output("bash -c 'exec 9<>\"" + file.string() +
                                   "\" && flock -x 9 && exec sleep 60' >/dev/null 2>&1 & echo $!");
    pid_ = static_cast<pid_t>(std::stol(pid));
    // Held once a shared lock can no longer be had.
    for (int i = 0; i < 500 && Shell("flock -n -s \"" + file.string() + "\" true") == 0; ++i) {
      Shell("sleep 0.01");
    }
    held_ = Shell("flock -n -s \"" + file.string() + "\" true") != 0;
  }
  ~LockHolder() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  bool Held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

class MachineDriveFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v mkfs.fat && command -v flock") != 0) GTEST_SKIP() << "mkfs.fat or flock missing";
    dir = fs::path(ZARNIX_BINARY_DIR) / "test-app-failure" /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    image = dir / "held-volume.img";
    ASSERT_EQ(Shell("mkfs.fat -C -F 16 -s 1 -n HELD " + image.string() + " 8192"), 0);
  }

  std::optional<platform::Machine> MakeMachine(platform::Edition edition, char letter = 'D') {
    std::string error;
    auto machine = test::MachineWithImageDrive(dir / "machine", letter, image, edition, error);
    EXPECT_TRUE(machine.has_value()) << error;
    return machine;
  }

  fs::path dir;
  fs::path image;
};

// The diagnostic record of a report: the message between the header and
// the drive lines.
bool HasRecordWith(const std::string& log, const std::string& message) {
  return log.find("\r\n\r\n" + message + "\r\n\r\n") != std::string::npos;
}

TEST_F(MachineDriveFailureTest, ADriveHeldByAnotherProgramIsBusyAndTheRunIsCanceled) {
  auto machine = MakeMachine(platform::Edition::WinXP);
  ASSERT_TRUE(machine);
  test::MachineWindow mw(*machine);
  ASSERT_TRUE(mw.Load());
  Zarn& w = *mw.window;
  ASSERT_EQ(w.State().CurrentDrive, DriveIndexOf('D'));
  ASSERT_TRUE(mw.messages.shown.empty());
  mw.logStore.text.clear();

  LockHolder holder(image);
  ASSERT_TRUE(holder.Held());
  for (const bool defrag : {false, true}) {
    SCOPED_TRACE(defrag ? "Defragment" : "Analyze");
    mw.messages.shown.clear();
    mw.logStore.text.clear();
    if (defrag) {
      w.RunDefragment();
    } else {
      w.RunAnalyze();
    }
    ASSERT_EQ(mw.messages.shown.size(), 1u);
    EXPECT_EQ(mw.messages.shown[0], report_text::kDriveBusy);
    EXPECT_TRUE(HasRecordWith(mw.logStore.text, report_text::kDriveBusy)) << mw.logStore.text;
    // The record names the drive and its real size (8 MB of sectors).
    EXPECT_NE(mw.logStore.text.find("Drive=D:\\\r\n"), std::string::npos) << mw.logStore.text;
    EXPECT_NE(mw.logStore.text.find("Size=8.00MB\r\n"), std::string::npos) << mw.logStore.text;
    const std::string title = defrag ? "Defrag D:  " : "Analyze D:  ";
    const std::size_t summary = mw.logStore.text.find(title);
    ASSERT_NE(summary, std::string::npos) << mw.logStore.text;
    EXPECT_NE(mw.logStore.text.find(kCanceledText, summary), std::string::npos) << mw.logStore.text;
    EXPECT_FALSE(w.State().DefragDone);
    EXPECT_FALSE(w.State().AnalysisValid);
    ExpectNoHostPath(mw, image);
  }
}

TEST_F(MachineDriveFailureTest, AnUnattendedRunOnABusyDriveFails) {
  auto machine = MakeMachine(platform::Edition::WinXP);
  ASSERT_TRUE(machine);
  LockHolder holder(image);
  ASSERT_TRUE(holder.Held());
  test::MachineWindow mw(*machine);
  mw.interactive = false;
  EXPECT_FALSE(mw.Load("D:"));
  EXPECT_EQ(mw.window->ExitCode(), kExitRunFailed);
  EXPECT_TRUE(HasRecordWith(mw.logStore.text, report_text::kDriveBusy)) << mw.logStore.text;
  const std::size_t summary = mw.logStore.text.find("Defrag D:  ");
  ASSERT_NE(summary, std::string::npos) << mw.logStore.text;
  EXPECT_NE(mw.logStore.text.find(kCanceledText, summary), std::string::npos);
  ExpectNoHostPath(mw, image);
}

// Overwrites the boot sector with pseudo-random bytes.
void GarbleBootSector(const fs::path& image) {
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  std::uint32_t x = 12345;
  for (int i = 0; i < 512; ++i) {
    x = x * 1664525u + 1013904223u;
    f.put(static_cast<char>(x >> 24));
  }
}

TEST_F(MachineDriveFailureTest, AScheduledRunStopsBeforeItStartsWhenItsFirstDriveCannotBeRead) {
  // The Windows drive, which a scheduled run reads first, is the image.
  auto machine = MakeMachine(platform::Edition::WinXP, 'C');
  ASSERT_TRUE(machine);
  LockHolder holder(image);
  ASSERT_TRUE(holder.Held());
  test::MachineWindow mw(*machine);
  mw.interactive = false;
  SaveSetting(mw.infra, "AutoDefrag", std::string("C:"));
  EXPECT_FALSE(mw.Load("1"));
  EXPECT_EQ(mw.window->ExitCode(), kExitRunFailed);
  ASSERT_FALSE(mw.messages.shown.empty());
  EXPECT_EQ(mw.messages.shown.back(), "Error reading drive");
  // Nothing was defragmented.
  EXPECT_EQ(mw.logStore.text.find("Scheduled defrag"), std::string::npos) << mw.logStore.text;
  ExpectNoHostPath(mw, image);
}

TEST_F(MachineDriveFailureTest, ADriveThatCannotBeReadClearsWhatTheDriveBeforeShowed) {
  const fs::path garbled = dir / "garbled.img";
  fs::copy_file(image, garbled);
  GarbleBootSector(garbled);
  auto machine = MakeMachine(platform::Edition::WinXP);
  ASSERT_TRUE(machine);
  ASSERT_TRUE(Succeeded(machine->Update(
      [&](platform::MachineConfig& c) -> Result<void> {
        platform::DriveBacking b;
        b.kind = platform::BackingKind::Image;
        b.hostPath = fs::absolute(garbled);
        b.written = b.hostPath.string();
        c.drives['E'] = b;
        return Ok();
      })));
  test::MachineWindow mw(*machine);
  ASSERT_TRUE(mw.Load());
  Zarn& w = *mw.window;
  auto* info = w.findChild<DriveInfoPanel*>("Text(2)");
  ASSERT_NE(info, nullptr);
  w.RunAnalyze();
  ASSERT_TRUE(info->Chart().drawn);
  ASSERT_NE(w.findChild<QLabel*>("Label(2)")->text(), "  % frag.");

  w.SelectAndMap(DriveIndexOf('E'));
  EXPECT_FALSE(info->Chart().drawn) << "the free-space chart of D: is still shown";
  EXPECT_EQ(w.findChild<QLabel*>("Label(2)")->text(), "  % frag.");
  EXPECT_EQ(w.findChild<QListWidget*>("lstInuse")->count(), 0);
  ExpectNoHostPath(mw, garbled);
}

TEST_F(MachineDriveFailureTest, AGarbageBootSectorIsInvalidMediaOnEveryEdition) {
  GarbleBootSector(image);
  for (const platform::Edition edition : {platform::Edition::WinXP, platform::Edition::Win98SE}) {
    SCOPED_TRACE(platform::EditionName(edition));
    fs::remove_all(dir / "machine");
    auto machine = MakeMachine(edition);
    ASSERT_TRUE(machine);
    test::MachineWindow mw(*machine);
    ASSERT_TRUE(mw.Load());
    Zarn& w = *mw.window;
    w.SelectAndMap(DriveIndexOf('D'));
    for (const bool defrag : {false, true}) {
      SCOPED_TRACE(defrag ? "Defragment" : "Analyze");
      mw.messages.shown.clear();
      mw.logStore.text.clear();
      if (defrag) {
        w.RunDefragment();
      } else {
        w.RunAnalyze();
      }
      const std::vector<std::string> lines = mw.MessageLines();
      ASSERT_EQ(lines.size(), 1u);
      // "Invalid media " and why, in parentheses.
      EXPECT_EQ(lines[0].rfind("Invalid media (", 0), 0u) << lines[0];
      EXPECT_GT(lines[0].size(), std::string("Invalid media () ").size()) << lines[0];
      // The pass logs the text and stops without a box of its own.
      EXPECT_TRUE(mw.messages.shown.empty()) << mw.messages.shown[0];
      EXPECT_FALSE(w.State().AnalysisValid);
      for (int c = 0; c < w.Map()->Geometry().MapCellCount; ++c) {
        ASSERT_EQ(w.Map()->ShownKind(c), CellKind::Undrawn) << "cell " << c;
      }
      const std::size_t summary = mw.logStore.text.find(defrag ? "Defrag D:  " : "Analyze D:  ");
      ASSERT_NE(summary, std::string::npos) << mw.logStore.text;
      EXPECT_NE(mw.logStore.text.find(kCanceledText, summary), std::string::npos);
      ExpectNoHostPath(mw, image);
    }
  }
}

}  // namespace
}  // namespace zarnix::app
