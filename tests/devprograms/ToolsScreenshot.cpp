#include "tests/devprograms/ToolsScreenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "app/CommandLine.h"
#include "app/MapWidget.h"
#include "app/Zarn.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"

namespace zarnix::app {

namespace {

bool SaveScreen(const std::string& path) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return false;
  return screen->grabWindow(0).save(QString::fromStdString(path), "PNG");
}

// Check disk with "Correct file system errors" ticked, taken once the
// correction has run and its output fills the list.
bool CheckDiskShot(Zarn& window, const std::string& path) {
  bool saved = false;
  QTimer::singleShot(800, &window, [&saved, &path] {
    auto* tools = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (tools == nullptr) return;
    if (auto* fix = tools->findChild<QCheckBox*>("Check1(0)")) fix->setChecked(true);
    if (auto* ok = tools->findChild<QPushButton*>("Command2(0)")) ok->click();
    tools->resize(1000, 420);
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    saved = SaveScreen(path);
    tools->close();
  });
  window.ShowToolWindow(tools::kModeCheckDisk);
  return saved;
}

// Large files at the size the window opens at on this screen: the size box
// as it first shows, or (list) the files above 1 MB with the find box open
// after a search for "Holiday".
bool LargeFilesShot(Zarn& window, bool list, const std::string& path) {
  bool saved = false;
  QTimer::singleShot(800, &window, [&saved, &path, list] {
    auto* tools = dynamic_cast<tools::Zudezi*>(QApplication::activeModalWidget());
    if (tools == nullptr) return;
    if (list) {
      if (auto* size = tools->findChild<QLineEdit*>("Text1(1)")) size->setText("1");
      if (auto* ok = tools->findChild<QPushButton*>("Command1(0)")) ok->click();
      tools->FindCommand();
      if (auto* text = tools->findChild<QLineEdit*>("Text1(0)")) {
        text->setText("Holiday");
        emit text->textEdited(text->text());
        emit text->returnPressed();
      }
    }
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    saved = SaveScreen(path);
    tools->ExitCommand();
  });
  window.ShowToolWindow(tools::kModeLargeFiles);
  return saved;
}


// Save list's dialog over the files above 1 MB, showing the top of drive
// D: (an image drive), with a name typed.
bool SaveAsShot(Zarn& window, const std::string& path) {
  bool saved = false;
  QTimer::singleShot(800, &window, [&saved, &path] {
    auto* tools = dynamic_cast<tools::Zudezi*>(QApplication::activeModalWidget());
    if (tools == nullptr) return;
    if (auto* size = tools->findChild<QLineEdit*>("Text1(1)")) size->setText("1");
    if (auto* ok = tools->findChild<QPushButton*>("Command1(0)")) ok->click();
    QTimer::singleShot(500, tools, [&saved, &path] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      if (auto* drive = dialog->findChild<QComboBox*>("SaveInDrive")) emit drive->textActivated("D:");
      if (auto* name = dialog->findChild<QLineEdit*>("FileName")) name->setText("Large files.txt");
      for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
      saved = SaveScreen(path);
      dialog->reject();
    });
    tools->SaveList();
    tools->ExitCommand();
  });
  window.ShowToolWindow(tools::kModeLargeFiles);
  return saved;
}

}  // namespace

bool SaveToolsScreenshot(Zarn& window, const std::string& kind, char drive, const std::string& path) {
  const int driveIndex = DriveIndexOf(drive == '\0' ? 'D' : drive);
  if (kind == "checkdisk") {
    // Only made current, not mapped: the map's pass stops at the damage
    // Check disk is to correct, with a box nobody answers here.
    window.SelectDriveInList(driveIndex);
    QCoreApplication::processEvents();
    const bool saved = CheckDiskShot(window, path);
    if (!saved) std::fprintf(stderr, "Zarnix: no checkdisk picture could be saved to %s\n", path.c_str());
    window.State().Closing = true;
    window.close();
    return saved;
  }
  window.SelectAndMap(driveIndex);
  if (kind == "sizebox" || kind == "large" || kind == "saveas") {
    QCoreApplication::processEvents();
    const bool saved = kind == "saveas" ? SaveAsShot(window, path) : LargeFilesShot(window, kind == "large", path);
    if (!saved) std::fprintf(stderr, "Zarnix: no %s picture could be saved to %s\n", kind.c_str(), path.c_str());
    window.State().Closing = true;
    window.close();
    return saved;
  }
  window.RunAnalyze();
  QCoreApplication::processEvents();
  bool saved = false;
  if (kind == "fragmented") {
    // The list is modal: the picture is taken once it has been filled.
    QTimer::singleShot(1500, &window, [&saved, &path] {
      QCoreApplication::processEvents();
      if (auto* tools = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        QCoreApplication::processEvents();
        saved = SaveScreen(path);
        tools->close();
      }
    });
    window.ShowToolWindow(tools::kModeFragmented);
  } else if (kind == "netstatus" || kind == "memory" || kind == "tasks") {
    const std::string mode = kind == "memory"  ? tools::kModeMemory
                             : kind == "tasks" ? tools::kModeOpenTasks
                                               : tools::kModeNetStatus;
    QTimer::singleShot(2000, &window, [&saved, &path, &kind] {
      QCoreApplication::processEvents();
      if (auto* tools = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        // Wide enough for whole command lines.
        if (kind != "memory") tools->resize(720, tools->height() + 120);
        QCoreApplication::processEvents();
        saved = SaveScreen(path);
        tools->close();
      }
    });
    window.ShowToolWindow(mode);
  } else if (kind == "detail") {
    const MapGeometry& g = window.Map()->Geometry();
    // A cell of a fragmented file when the map shows one, else of any file.
    int cell = -1;
    for (CellKind wanted : {CellKind::Frag, CellKind::Full}) {
      for (int c = 0; c < g.MapCellCount && cell < 0; ++c) {
        if (window.Map()->ShownKind(c) == wanted) cell = c;
      }
    }
    if (cell >= 0) window.ClickMapCell(cell);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    if (window.DetailWindow() != nullptr) {
      window.DetailWindow()->setGeometry(window.x() + window.width() / 3, window.y() + window.height() / 3, 640, 260);
      QCoreApplication::processEvents();
      saved = SaveScreen(path);
      window.DetailWindow()->close();
    }
  }
  if (!saved) std::fprintf(stderr, "Zarnix: no %s picture could be saved to %s\n", kind.c_str(), path.c_str());
  window.State().Closing = true;
  window.close();
  return saved;
}

}  // namespace zarnix::app
