#include "app/ToolsScreenshot.h"

#include <QApplication>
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

}  // namespace

bool SaveToolsScreenshot(Zarn& window, const std::string& kind, char drive, const std::string& path) {
  window.SelectAndMap(DriveIndexOf(drive == '\0' ? 'D' : drive));
  window.RunAnalyze();
  QCoreApplication::processEvents();
  bool saved = false;
  if (kind == "fragmented") {
    // The list is modal: the picture is taken once it has been filled.
    QTimer::singleShot(1500, &window, [&saved, &path] {
      QCoreApplication::processEvents();
      if (auto* tools = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        saved = SaveScreen(path);
        tools->close();
      }
    });
    window.ShowToolWindow(tools::kModeFragmented);
  } else if (kind == "detail") {
    const MapGeometry& g = window.Map()->Geometry();
    int cell = -1;
    for (int c = 0; c < g.MapCellCount && cell < 0; ++c) {
      if (window.Map()->ShownKind(c) == CellKind::Frag) cell = c;
    }
    if (cell >= 0) window.ClickMapCell(cell);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    if (window.DetailWindow() != nullptr) {
      window.DetailWindow()->move(window.x() + window.width() / 3, window.y() + window.height() / 3);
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
