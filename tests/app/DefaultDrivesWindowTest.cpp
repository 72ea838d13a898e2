// The window on the default machine's sample drives (D: FAT32 and E: NTFS
// under Windows XP, built as a first start builds them): the map marks the
// fragmented files, the figure beside the bar is the one zarnix-cli prints,
// and no move highlight stays on the map once a run ends.
#include "tests/TestPaths.h"
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "MachineWindow.h"
#include "app/CommandLine.h"
#include "app/MapWidget.h"
#include "app/Zarn.h"
#include "platform/defaultmachine/DefaultMachine.h"

namespace zarnix::app {
namespace {

using test::Output;
using test::Shell;
namespace fs = std::filesystem;

// A machine with the default sample drives D: and E:, made afresh.
std::optional<platform::Machine> DefaultMachine(const fs::path& dir, std::string& error) {
  fs::remove_all(dir);
  auto machine = platform::Machine::Create(dir, platform::Edition::WinXP, 512);
  if (!machine) {
    error = machine.error().message;
    return std::nullopt;
  }
  platform::DefaultDriveOptions options;
  options.withFloppy = false;
  if (auto installed = platform::InstallDefaultDrives(*machine, options); !installed) {
    error = installed.error().message;
    return std::nullopt;
  }
  return machine.release_value();
}

fs::path TestDir() {
  return fs::path(ZARNIX_BINARY_DIR) / "test-app-default-drives" /
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

std::string Cli() { return (fs::path(ZARNIX_BINARY_DIR) / "bin" / "zarnix-cli").string(); }

// The cells of a text map that show the given character, by index.
std::set<int> CellsShowing(const std::string& cliOutput, char shown) {
  std::set<int> cells;
  std::istringstream in(cliOutput);
  std::string line;
  bool inMap = false;
  int index = 0;
  while (std::getline(in, line)) {
    if (line.rfind("Map: ", 0) == 0) {
      inMap = true;
      continue;
    }
    if (!inMap) continue;
    if (line.rfind("Legend:", 0) == 0) break;
    for (char c : line) {
      if (c == shown) cells.insert(index);
      ++index;
    }
  }
  return cells;
}

std::set<int> WindowCells(const MapWidget& map, CellKind kind) {
  std::set<int> cells;
  for (int c = 0; c < map.Geometry().MapCellCount; ++c) {
    if (map.ShownKind(c) == kind) cells.insert(c);
  }
  return cells;
}

int CliPercent(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"((\d+)% frag\.)"))) return -1;
  return std::stoi(m[1]);
}

// The number after "Fragmented files = " in the window's message list.
int LoggedFragmentedFiles(QListWidget& log) {
  for (int i = 0; i < log.count(); ++i) {
    const QString line = log.item(i)->text();
    if (line.startsWith("Fragmented files = ")) return line.mid(19).toInt();
  }
  return -1;
}

class DefaultDrivesWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v mkfs.fat && command -v mkntfs") != 0) GTEST_SKIP() << "mkfs.fat or mkntfs missing";
    std::string error;
    machine = DefaultMachine(TestDir() / "machine", error);
    ASSERT_TRUE(machine.has_value()) << error;
    mw = std::make_unique<test::MachineWindow>(*machine);
    ASSERT_TRUE(mw->Load());
  }
  void TearDown() override {
    if (mw) mw->volumes.End();
    mw.reset();
    fs::remove_all(TestDir());
  }

  Zarn& Window() { return *mw->window; }
  QLabel& Caption() { return *Window().findChild<QLabel*>("Label(2)"); }
  QLabel& StatusLine() { return *Window().findChild<QLabel*>("Label(14)"); }
  QListWidget& Log() { return *Window().findChild<QListWidget*>("txtLog"); }

  void NoHighlightLeft(const char* when) {
    EXPECT_TRUE(WindowCells(*Window().Map(), CellKind::Moving).empty()) << when;
    EXPECT_TRUE(WindowCells(*Window().Map(), CellKind::To).empty()) << when;
  }
  // The bar's caption is the figure of the counts logged beside it.
  void BarFollowsTheLog(const char* when) {
    const int logged = LoggedFragmentedFiles(Log());
    ASSERT_GE(logged, 0) << when;
    if (logged == 0) {
      EXPECT_EQ(Caption().text(), "0% frag.") << when;
    } else {
      EXPECT_NE(Caption().text(), "0% frag.") << when << ": " << logged << " fragmented";
    }
  }

  std::optional<platform::Machine> machine;
  std::unique_ptr<test::MachineWindow> mw;
};

TEST_F(DefaultDrivesWindow, AnalyzeShowsTheCommandLinesFigureAndFragCells) {
  struct Case {
    char letter;
    bool fat;
  };
  for (const Case c : {Case{'D', true}, Case{'E', false}}) {
    SCOPED_TRACE(std::string(1, c.letter) + ":");
    Window().SelectAndMap(DriveIndexOf(c.letter));
    Window().RunAnalyze();
    ASSERT_TRUE(Window().State().AnalysisValid);
    EXPECT_EQ(StatusLine().text(), "") << "no progress count is left in the status line";
    const MapWidget& map = *Window().Map();
    const int cells = map.OfferedCellCount();
    const std::set<int> frag = WindowCells(map, CellKind::Frag);
    EXPECT_FALSE(frag.empty());

    // The command line over the same drive with as many cells draws the
    // same map and prints the same figure.
    const std::string drive = std::string(1, c.letter) + ":";
    const std::string common = " analyze --machine " + machine->Folder().string() + " --cells " +
                               std::to_string(cells) + " --columns 100";
    const std::string xp = Output(Cli() + common + " " + drive + " 2>&1");
    EXPECT_EQ(CliPercent(xp), CliPercent(Caption().text().toStdString())) << xp.substr(0, 400);
    EXPECT_EQ(CellsShowing(xp, 'x'), frag);
    if (c.fat) {
      // Windows 98 SE marks fragmented chains while scanning the FAT; the
      // NT path marks the same files' first cells.
      const std::string image = (machine->Folder() / "images" / "fat32.img").string();
      const std::string se =
          Output(Cli() + " analyze --edition 98SE --columns 100 --cells " + std::to_string(cells) + " " + image);
      EXPECT_EQ(CellsShowing(se, 'x'), frag);
    }
    BarFollowsTheLog("after Analyze");
  }
}

TEST_F(DefaultDrivesWindow, TheHostFolderDriveSaysWhyItCannotBeAnalyzedInFull) {
  Window().SelectAndMap(DriveIndexOf('C'));
  Window().RunAnalyze();
  const QString shown = Window().Map()->ShownText();
  EXPECT_TRUE(shown.startsWith("C: cannot be analyzed.")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("has no drive map.")) << shown.toStdString();
  EXPECT_NE(Caption().text(), "0% frag.");
  // The reason is longer than the message panel is wide: it wraps.
  QListWidget& log = Log();
  ASSERT_GT(log.count(), 0);
  const QListWidgetItem* line = log.item(0);
  EXPECT_TRUE(line->text().endsWith("has no drive map.")) << line->text().toStdString();
  ASSERT_GT(log.fontMetrics().horizontalAdvance(line->text()), log.viewport()->width());
  const QRect shownAt = log.visualItemRect(line);
  EXPECT_LE(shownAt.right(), log.viewport()->width());
  EXPECT_GE(shownAt.height(), 2 * log.fontMetrics().height());
}

TEST_F(DefaultDrivesWindow, DefragmentLeavesNoHighlightAndABarThatMatchesTheLog) {
  for (const char letter : {'E', 'D'}) {
    SCOPED_TRACE(std::string(1, letter) + ":");
    Window().SelectAndMap(DriveIndexOf(letter));
    Window().RunDefragment();
    EXPECT_TRUE(Window().State().DefragDone);
    NoHighlightLeft("after Defragment");
    BarFollowsTheLog("after Defragment");
    EXPECT_EQ(StatusLine().text(), "");
  }
}

TEST_F(DefaultDrivesWindow, EscDuringADefragmentLeavesNoHighlight) {
  Window().SelectAndMap(DriveIndexOf('D'));
  int movesSeen = 0;
  // Stop once some files have moved: the map has had highlights.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // "Moved:" is the third row of the panel during the move phases.
    const QLabel* name = Window().findChild<QLabel*>("Label(10)");
    const QLabel* moved = Window().findChild<QLabel*>("Label(11)");
    if (name->text() == "Moved:" && moved->text().toInt() >= 5 && movesSeen == 0) {
      movesSeen = moved->text().toInt();
      QTest::keyClick(&Log(), Qt::Key_Escape);
    }
  });
  poll.start(1);
  Window().RunDefragment();
  poll.stop();
  ASSERT_GT(movesSeen, 0) << "the defragment ended before it could be stopped";
  EXPECT_TRUE(Window().State().LastRunStopped);
  NoHighlightLeft("after Esc");
  BarFollowsTheLog("after Esc");
}

}  // namespace
}  // namespace zarnix::app
