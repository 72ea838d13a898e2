// The tools window's File and Edit commands as a user meets them: Save
// list through a real save dialog that asks before replacing a file, with
// whole names written; Find searching once per Enter in a box wide enough
// for a path; Open and Open With starting the host's programs on a
// host-folder drive's file from an argument vector, and saying why not on
// an image drive. Driven offscreen by control names over a machine built
// at test time (host-folder C:, FAT32 D:, NTFS E:).
#include <QApplication>
#include <QComboBox>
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

TEST(SaveListDialog, NamesAreSavedAsWindowsWouldHoldThem) {
  const struct {
    std::string typed;
    std::string saved;
  } cases[] = {
      {"list", "list.txt"},
      {"  report.doc. ", "report.doc"},
      {"Big files.2026.csv", "Big files.2026.csv"},
      {"a?b", ""},
      {"..\\up", ""},
      {"x/y.txt", ""},
      {"con", ""},
      {"Lpt3.txt", ""},
      {"com0", "com0.txt"},
      {"   ", ""},
      {std::string(256, 'n'), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SaveListFileName(c.typed), c.saved) << c.typed;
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

// Save list with the window's own dialog, on D:, a FAT32 image: the user
// picks the drive and a folder, is asked before a file is replaced (No
// keeps it, Yes replaces it), and a name Windows cannot hold is refused.
// The files are read back with mtools, and fsck.fat finds the image clean.
TEST_F(ToolsWindowCommands, SaveListSavesOnAnImageDriveAndAsksBeforeReplacingAFile) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("saveimage"));
  ASSERT_TRUE(m.PutImageFile('D', "LISTS/OLD.TXT", 40, 'k'));
  const std::string oldText = Output("mtype -i " + m.fatImage.string() + " ::/LISTS/OLD.TXT");
  ASSERT_EQ(oldText.size(), 40u);
  WriteHostFile(m.cDrive / "Saved.bin", 2 * 1048576, 'a');
  LastSaveFolder().clear();
  auto w = LargeFiles({m.Drives(now_), infra_});
  std::string list = "--- " + w->Caption() + " ---\r\n";
  for (const std::string& line : w->Lines(1)) list += line + "\r\n";

  auto dialog = [](QWidget* top) { return dynamic_cast<SaveListDialog*>(top); };
  auto typeAndSave = [](QWidget* top, const QString& name) {
    top->findChild<QLineEdit*>("FileName")->setText(name);
    // Queued, so that a question it asks runs in the dialog's loop.
    QMetaObject::invokeMethod(top->findChild<QPushButton*>("SaveButton"), "click", Qt::QueuedConnection);
  };
  auto item = [](QWidget* top, const QString& text) -> QListWidgetItem* {
    const auto found = top->findChild<QListWidget*>("FolderContents")->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
  };
  std::string startedIn, question, refusal;
  std::vector<std::string> shown;
  ModalScript first({
      {dialog,
       [&](QWidget* top) {
         startedIn = dialog(top)->Folder();
         EXPECT_EQ(top->windowTitle(), "Save as");
         EXPECT_FALSE(top->findChild<QPushButton*>("UpButton")->isEnabled()) << "nothing is above a drive's top";
         emit top->findChild<QComboBox*>("SaveInDrive")->textActivated("D:");
         QListWidgetItem* folder = item(top, "LISTS");
         ASSERT_NE(folder, nullptr) << "D:'s folders are not shown";
         emit top->findChild<QListWidget*>("FolderContents")->itemDoubleClicked(folder);
         auto* contents = top->findChild<QListWidget*>("FolderContents");
         for (int i = 0; i < contents->count(); ++i) shown.push_back(contents->item(i)->text().toStdString());
         EXPECT_TRUE(top->findChild<QPushButton*>("UpButton")->isEnabled());
         typeAndSave(top, "old.txt");
       }},
      {Is<QMessageBox>(),
       [&](QWidget* box) {
         question = qobject_cast<QMessageBox*>(box)->text().toStdString();
         qobject_cast<QMessageBox*>(box)->button(QMessageBox::No)->click();
       }},
      {dialog, [&](QWidget* top) { typeAndSave(top, "what?"); }},
      {Is<QMessageBox>(),
       [&](QWidget* box) {
         refusal = qobject_cast<QMessageBox*>(box)->text().toStdString();
         qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
       }},
      {dialog, [&](QWidget* top) { typeAndSave(top, "Big files"); }},
  });
  w->SaveList();
  EXPECT_TRUE(first.Done());
  EXPECT_EQ(startedIn, "C:");
  EXPECT_EQ(shown, std::vector<std::string>{"OLD.TXT"});
  EXPECT_EQ(question, "D:\\LISTS\\OLD.TXT already exists.\nDo you want to replace it?");
  EXPECT_EQ(refusal, "The file name is not valid.");
  EXPECT_EQ(Output("mtype -i " + m.fatImage.string() + " ::/LISTS/OLD.TXT"), oldText);
  EXPECT_EQ(Output("mtype -i " + m.fatImage.string() + " \"::/LISTS/Big files.txt\""), list);
  EXPECT_EQ(LastSaveFolder(), "D:\\LISTS");

  // The next save starts where the last one was made; Yes replaces.
  std::string startedAgain;
  ModalScript second({
      {dialog,
       [&](QWidget* top) {
         startedAgain = dialog(top)->Folder();
         QListWidgetItem* file = item(top, "OLD.TXT");
         ASSERT_NE(file, nullptr);
         emit top->findChild<QListWidget*>("FolderContents")->itemClicked(file);
         QMetaObject::invokeMethod(top->findChild<QPushButton*>("SaveButton"), "click", Qt::QueuedConnection);
       }},
      {Is<QMessageBox>(), [](QWidget* box) { qobject_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click(); }},
  });
  w->SaveList();
  EXPECT_TRUE(second.Done());
  EXPECT_EQ(startedAgain, "D:\\LISTS");
  EXPECT_EQ(Output("mtype -i " + m.fatImage.string() + " ::/LISTS/OLD.TXT"), list);
  EXPECT_EQ(Shell("fsck.fat -n " + m.fatImage.string()), 0);
  EXPECT_TRUE(boxes_.asked.empty());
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
