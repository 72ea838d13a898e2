// The tools window's File and Edit commands as a user meets them: Save
// list through a real save dialog that asks before replacing a file, with
// whole names written; Find searching once per Enter in a box wide enough
// for a path; Open and Open With starting the host's programs on a
// host-folder drive's file from an argument vector, and saying why not on
// an image drive. Driven offscreen by control names over a machine built
// at test time (host-folder C:, FAT32 D:, NTFS E:).
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <ctime>
#include <deque>
#include <fstream>
#include <iterator>

#include "infra/Infra.h"
#include "platform/registry/MemoryRegistry.h"
#include "tests/tools/ToolsQt.h"
#include "tests/tools/ToolsTestMachine.h"
#include "tools/FileLines.h"
#include "tools/SaveListDialog.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"

namespace zarnix::tools::test {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Answers the modal windows that open while a dialog runs, one step each:
// a step waits until the top modal window is of its kind, then acts on it.
class ModalScript {
 public:
  struct Step {
    std::function<bool(QWidget*)> matches;
    std::function<void(QWidget*)> act;
  };
  explicit ModalScript(std::deque<Step> steps) : steps_(std::move(steps)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (steps_.empty() || modal == nullptr || !steps_.front().matches(modal)) return;
      Step step = std::move(steps_.front());
      steps_.pop_front();
      step.act(modal);
    });
    timer_.start();
  }
  bool Done() const { return steps_.empty(); }

 private:
  std::deque<Step> steps_;
  QTimer timer_;
};

template <class T>
std::function<bool(QWidget*)> Is() {
  return [](QWidget* w) { return qobject_cast<T*>(w) != nullptr; };
}

TEST(SaveListDialog, AsksBeforeReplacingAFileAndGivesTheMachinesPath) {
  EnsureQt();
  const fs::path root = fs::temp_directory_path() / ("zarnix-saveas-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "C" / "Lists");
  fs::create_directories(root / "F");
  std::ofstream(root / "C" / "Lists" / "old.txt") << "kept";
  const std::vector<FolderDrive> drives{{'C', root / "C"}, {'F', root / "F"}};
  LastSaveFolder() = root / "C" / "Lists";

  std::string question;
  bool startedInLastFolder = false;
  auto accept = [](QWidget* w, const QString& name) {
    auto* d = qobject_cast<QFileDialog*>(w);
    d->selectFile(name);
    // Queued, so that the question it may ask runs in the dialog's loop
    // and not inside this step.
    QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
  };
  ModalScript script({
      {Is<QFileDialog>(),
       [&](QWidget* w) {
         auto* d = qobject_cast<QFileDialog*>(w);
         EXPECT_EQ(d->objectName(), "SaveAsDialog");
         EXPECT_EQ(d->windowTitle(), "Save as");
         startedInLastFolder = fs::equivalent(d->directory().absolutePath().toStdString(), root / "C" / "Lists");
         accept(w, "old.txt");
       }},
      {Is<QMessageBox>(),
       [&](QWidget* w) {
         auto* box = qobject_cast<QMessageBox*>(w);
         question = box->text().toStdString();
         box->button(QMessageBox::No)->click();
       }},
      {Is<QFileDialog>(), [&](QWidget* w) { accept(w, "new"); }},
  });
  std::vector<std::string> refused;
  const std::string picked =
      PickSaveListFile(nullptr, drives, [&](const std::string& m) { refused.push_back(m); });
  EXPECT_TRUE(script.Done());
  EXPECT_TRUE(startedInLastFolder);
  EXPECT_NE(question.find("old.txt already exists"), std::string::npos) << question;
  EXPECT_EQ(ReadText(root / "C" / "Lists" / "old.txt"), "kept");
  EXPECT_EQ(picked, "C:\\Lists\\new.txt");
  EXPECT_TRUE(refused.empty());
  EXPECT_EQ(LastSaveFolder(), root / "C" / "Lists");
  fs::remove_all(root);
}

TEST(SaveListDialog, OnlyPlacesInsideADrivesFolderHaveAMachinePath) {
  const fs::path root = fs::temp_directory_path() / ("zarnix-machinepath-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "C" / "Sub");
  fs::create_directories(root / "C2");
  fs::create_directories(root / "outside");
  fs::create_directory_symlink(root / "outside", root / "C" / "link");
  const std::vector<FolderDrive> drives{{'C', root / "C"}, {'G', root / "C2"}};
  const struct {
    fs::path host;
    std::string machine;
  } cases[] = {
      {root / "C" / "a.txt", "C:\\a.txt"},
      {root / "C" / "Sub" / "b.txt", "C:\\Sub\\b.txt"},
      {root / "C" / "Sub" / ".." / "c.txt", "C:\\c.txt"},
      {root / "C2" / "d.txt", "G:\\d.txt"},  // a folder whose name starts like another's
      {root / "C", ""},                      // a drive's root is no file
      {root / "outside" / "e.txt", ""},
      {root / "C" / "link" / "f.txt", ""},  // a link out of the drive
      {root / "C" / ".." / "outside" / "g.txt", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MachinePathOfHostFile(c.host, drives), c.machine) << c.host;
  fs::remove_all(root);
}

// Starts nothing; remembers what it was asked to start.
class RecordingLauncher final : public HostLauncher {
 public:
  Result<void> Start(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    if (fail) return Error::WithCode(ENOENT, "No such file or directory");
    return Ok();
  }
  std::string ChooseProgram(QWidget*, const std::string& hostFile) override {
    asked.push_back(hostFile);
    return program;
  }
  std::vector<std::vector<std::string>> started;
  std::vector<std::string> asked;
  std::string program;
  bool fail = false;
};

class ToolsWindowCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveOracles()) GTEST_SKIP() << "mtools, dosfstools, ntfs-3g or sleuthkit missing";
    EnsureQt();
    ResetGeometryMemory();
    now_ = std::time(nullptr);
    infra_.services.messageBox = &boxes_;
    infra_.services.registry = &registry_;
  }

  std::unique_ptr<Zudezi> LargeFiles(ZudeziServices sv) {
    auto w = std::make_unique<Zudezi>(sv, kModeLargeFiles);
    w->Activate();
    w->findChild<QLineEdit*>("Text1(1)")->setText("1");
    w->findChild<QPushButton*>("Command1(0)")->click();
    return w;
  }

  static bool SelectPath(Zudezi& w, const std::string& path) {
    QListWidget* l = w.findChild<QListWidget*>("List1(1)");
    l->clearSelection();
    for (int i = 0; i < l->count(); ++i) {
      if (ListPath(l->item(i)->text().toStdString()) != path) continue;
      l->item(i)->setSelected(true);
      return true;
    }
    return false;
  }

  std::int64_t now_ = 0;
  Infra infra_;
  ScriptedBoxes boxes_;
  platform::MemoryRegistry registry_;
};

// The Documents list shows names cut to its Name column; a saved list is
// read elsewhere, so it carries every name whole.
TEST_F(ToolsWindowCommands, SaveListWritesWholeNamesWhereTheListShowsThemShortened) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("savewhole"));
  const std::string longName = "Quarterly report of the western sales region 2026.doc";
  WriteHostFile(m.cDrive / "Reports" / longName, 100, 'a');
  WriteHostFile(m.cDrive / "Old" / longName, 120, 'b');
  ZudeziServices sv{m.Drives(now_), infra_};
  sv.findExtensions = ".DOC.";
  sv.findTitle = FindTitleOf("&Documents...");
  sv.savePicker = [](QWidget*) { return std::string("C:\\LIST.TXT"); };
  Zudezi w(sv, kModeTypeFiles);
  w.Activate();
  const std::vector<std::string> shown = w.Lines(0);
  ASSERT_EQ(shown.size(), 2u);
  ASSERT_EQ(shown[0].find(longName), std::string::npos) << "the list shows the name whole: nothing to test";

  w.SaveList();
  const std::string saved = ReadText(m.cDrive / "LIST.TXT");
  std::string expected = "--- " + w.Caption() + " ---\r\n";
  for (const std::string& line : shown) expected += longName + line.substr(line.find('\t')) + "\r\n";
  EXPECT_EQ(saved, expected);
}

TEST_F(ToolsWindowCommands, EnterSearchesOnceTheBoxFitsAPathAndOffersTheLastText) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("findenter"));
  WriteHostFile(m.cDrive / "alpha1.bin", 2 * 1048576, 'a');
  WriteHostFile(m.cDrive / "alpha2.bin", 2 * 1048576, 'b');
  WriteHostFile(m.cDrive / "alpha3.bin", 2 * 1048576, 'c');
  auto w = LargeFiles({m.Drives(now_), infra_});
  w->show();
  QListWidget* l = w->findChild<QListWidget*>("List1(1)");
  auto* box = w->findChild<QLineEdit*>("Text1(0)");
  auto selected = [&] {
    std::vector<std::string> s;
    for (auto* it : l->selectedItems()) s.push_back(ListPath(it->text().toStdString()));
    return s;
  };

  w->FindCommand();
  QTest::keyClicks(box, "alpha");
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(selected(), std::vector<std::string>{"C:\\alpha1.bin"});
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(selected(), std::vector<std::string>{"C:\\alpha2.bin"});
  EXPECT_TRUE(boxes_.asked.empty());

  const QString path = "C:\\Documents and Settings\\Owner\\My Documents";
  EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(path)) << "the box is too narrow for a path";
  EXPECT_LE(w->findChild<QWidget*>("ProgressBar(3)")->geometry().right(), w->width()) << "the box is cut off";

  w->findChild<QPushButton*>("FindCmd(1)")->click();
  w->FindCommand();
  EXPECT_EQ(box->selectedText(), "alpha") << "the last text is not offered for typing over";
  QTest::keyClicks(box, "3");
  EXPECT_EQ(box->text(), "3");
}

TEST_F(ToolsWindowCommands, OpenStartsTheHostsProgramsOnAFolderDrivesFileAndExplainsAnImageDrive) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("open"));
  const std::string odd = "it's; rm -rf x $(y).bin";  // a shell would read this as commands
  WriteHostFile(m.cDrive / "Docs" / "Report.bin", 2 * 1048576, 'a');
  WriteHostFile(m.cDrive / odd, 2 * 1048576, 'b');
  ASSERT_TRUE(m.PutImageFile('D', "BIG.BIN", 2 * 1048576, 'c'));
  const std::string report = (m.cDrive / "Docs" / "Report.bin").string();

  struct Case {
    const char* name;
    std::string path;
    std::string verb;
    std::string chosenProgram;  // what Open With's picker answers
    bool startFails;
    std::vector<std::vector<std::string>> started;
    std::string message;  // part of the one message shown; empty: none
  };
  const Case cases[] = {
      {"open", "C:\\Docs\\Report.bin", "open", "", false, {{"xdg-open", report}}, ""},
      {"open a name a shell would split", "C:\\" + odd, "open", "", false,
       {{"xdg-open", (m.cDrive / odd).string()}}, ""},
      {"open with", "C:\\Docs\\Report.bin", "openwith", "/usr/bin/hexview", false, {{"/usr/bin/hexview", report}}, ""},
      {"open with, cancelled", "C:\\Docs\\Report.bin", "openwith", "", false, {}, ""},
      {"a program that cannot start", "C:\\Docs\\Report.bin", "open", "", true, {{"xdg-open", report}},
       "C:\\Docs\\Report.bin could not be opened: No such file or directory"},
      {"image drive", "D:\\BIG.BIN", "open", "", false, {}, "lies inside the volume image of drive D:"},
      {"image drive, open with", "D:\\BIG.BIN", "openwith", "/usr/bin/hexview", false, {}, "volume image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLauncher launcher;
    launcher.program = c.chosenProgram;
    launcher.fail = c.startFails;
    ZudeziServices sv{m.Drives(now_), infra_};
    sv.launcher = &launcher;
    auto w = LargeFiles(sv);
    ASSERT_TRUE(SelectPath(*w, c.path));
    boxes_.asked.clear();
    w->OpenCommand(c.verb);
    EXPECT_EQ(launcher.started, c.started);
    if (c.message.empty()) {
      EXPECT_TRUE(boxes_.asked.empty()) << boxes_.asked.front().text;
    } else {
      ASSERT_EQ(boxes_.asked.size(), 1u);
      EXPECT_NE(boxes_.asked[0].text.find(c.message), std::string::npos) << boxes_.asked[0].text;
    }
    EXPECT_EQ(launcher.asked.empty(), c.verb != "openwith" || c.path[0] != 'C');
  }
}

TEST_F(ToolsWindowCommands, PrintListGoesThroughQtsPrintDialogAndOffersAPdfOnTheMachine) {
  if (!QPrinterInfo::availablePrinters().isEmpty()) GTEST_SKIP() << "the host has a printer; nothing may print on it";
  if (Shell("command -v pdftotext") != 0) GTEST_SKIP() << "pdftotext missing";
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("printdialog"));
  WriteHostFile(m.cDrive / "Printed.bin", 2 * 1048576, 'a');
  auto w = LargeFiles({m.Drives(now_), infra_});
  const fs::path pdf = m.cDrive / "Zarnix list.pdf";
  std::string offered;
  ModalScript script({{Is<QPrintDialog>(), [&](QWidget* d) {
                         EXPECT_EQ(d->objectName(), "PrintDialog");
                         offered = qobject_cast<QPrintDialog*>(d)->printer()->outputFileName().toStdString();
                         QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
                       }}});
  w->PrintList();
  EXPECT_TRUE(script.Done()) << "no print dialog";
  EXPECT_EQ(offered, pdf.string());
  EXPECT_TRUE(boxes_.asked.empty()) << boxes_.asked.front().text;
  const std::string text = Output("pdftotext -layout '" + pdf.string() + "' -");
  EXPECT_NE(text.find("--- Files larger than 1MB (1) ---"), std::string::npos) << text;
  EXPECT_NE(text.find("C:\\Printed.bin"), std::string::npos) << text;

  // Cancel prints nothing and is no printer error.
  fs::remove(pdf);
  ModalScript cancel({{Is<QPrintDialog>(), [](QWidget* d) { QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection); }}});
  w->PrintList();
  EXPECT_TRUE(cancel.Done());
  EXPECT_FALSE(fs::exists(pdf));
  EXPECT_TRUE(boxes_.asked.empty());
}

TEST(ListWindowSize, FileListsOpenWideEnoughForPathsAndWithinTheScreen) {
  const struct {
    QSize screen;
    int minWidth, minHeight;
    QSize opened;
  } cases[] = {
      {{800, 600}, 400, 300, {760, 520}},
      {{1280, 1024}, 400, 300, {960, 640}},
      {{640, 480}, 400, 300, {600, 400}},
      {{320, 240}, 400, 300, {400, 300}},  // never below the minimum
  };
  for (const auto& c : cases) EXPECT_EQ(ListWindowSize(c.screen, c.minWidth, c.minHeight), c.opened) << c.screen.width();
}

// A list opened on the screen at hand: inside it, the size box whole, and
// every path reachable by scrolling, however deep.
TEST_F(ToolsWindowCommands, AFileListOpensReadableWithItsSizeBoxWholeAndNoPathCut) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("readable"));
  const fs::path deep = m.cDrive / "Program Files" / "Common Files" / "A Vendor With A Long Name" /
                        "Shared Components Of Several Products" / "Redistributable Data" / "payload.bin";
  WriteHostFile(deep, 2 * 1048576, 'a');
  auto w = std::make_unique<Zudezi>(ZudeziServices{m.Drives(now_), infra_}, kModeLargeFiles);
  w->show();
  w->Activate();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(w->width(), screen.width());
  EXPECT_GE(w->width(), std::min(screen.width() - 40, 960));
  auto* cancel = w->findChild<QPushButton*>("Command1(1)");
  ASSERT_TRUE(cancel->isVisible());
  EXPECT_TRUE(w->rect().contains(QRect(cancel->mapTo(w.get(), QPoint(0, 0)), cancel->size())))
      << "the size box's Cancel is cut off";

  w->findChild<QLineEdit*>("Text1(1)")->setText("1");
  w->findChild<QPushButton*>("Command1(0)")->click();
  QListWidget* l = w->findChild<QListWidget*>("List1(1)");
  ASSERT_EQ(l->count(), 1);
  QApplication::processEvents();
  const QString line = l->item(0)->text();
  const QString path = QString::fromStdString(ListPath(line.toStdString()));
  // The path's right edge, as the list draws it, is inside the list's
  // scrollable width.
  const int pathRight = w->findChild<QLabel*>("Label2(3)")->x() + 2 + l->fontMetrics().horizontalAdvance(path);
  EXPECT_GE(l->horizontalScrollBar()->maximum() + l->viewport()->width(), pathRight) << "the path is cut";
}

}  // namespace
}  // namespace zarnix::tools::test
