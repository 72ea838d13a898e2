/*
 * Walks the window's menu bar and opens each visible top-level menu in turn. After the display
 * settles, it grabs the screen area covering the window frame and the open menu, and saves it as a
 * PNG. The Tools menu gets a second picture with a submenu opened beside it. Settle runs between
 * each open and close, so every grab shows the drawn state and not the one before.
 */
#include "tests/devprograms/MenuScreenshots.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>

#include "app/Zarn.h"

namespace zarnix::app {
namespace {

// Lets the display draw what was just opened.
void Settle() {
  // Events are pumped for about 300 ms, in slices of at most 50 ms, so repaints queued while
  // handling events are handled too.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The grab is taken from the whole screen (window id 0), because an open menu is a separate
// top-level window. The result is false with no primary screen, an empty grab, or a file that
// cannot be written.
bool SaveScreenArea(const QRect& area, const std::string& path) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return false;
  const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  return !shot.isNull() && shot.save(QString::fromStdString(path), "PNG");
}

}  // namespace

std::vector<std::string> SaveMenuScreenshots(Zarn& window, const std::string& folder) {
  std::vector<std::string> saved;
  QMenuBar* bar = window.menuBar();
  window.raise();
  Settle();
  for (QAction* entry : bar->actions()) {
    QMenu* menu = entry->menu();
    if (menu == nullptr || !entry->isVisible()) continue;
    // The menu opens at the bottom-left corner of its menu-bar entry, mapped to global
    // coordinates.
    menu->popup(bar->mapToGlobal(bar->actionGeometry(entry).bottomLeft()));
    Settle();
    // A menu reaching below the window's bottom edge stretches the area downward to include it.
    QRect area = window.frameGeometry().united(menu->geometry());
    std::string name = menu->objectName().toStdString();
    // The Tools menu is shown once more with Windows' tools open beside it.
    const std::string path = folder + "/menu-" + name + ".png";
    // Only files actually written are returned, so an empty vector means nothing was saved.
    if (SaveScreenArea(area, path)) saved.push_back(path);
    if (name == "Tools") {
      if (QAction* sub = window.findChild<QAction*>("Tools2(1)"); sub != nullptr && sub->isVisible()) {
        QMenu* tools = sub->menu();
        // The submenu opens at the top-right corner of its item in the open menu, and the area
        // grows again to include it.
        tools->popup(menu->mapToGlobal(menu->actionGeometry(sub).topRight()));
        Settle();
        area = area.united(tools->geometry());
        const std::string subPath = folder + "/menu-Tools-SysTools_.png";
        if (SaveScreenArea(area, subPath)) saved.push_back(subPath);
        // The submenu is hidden before its parent.
        tools->hide();
      }
    }
    menu->hide();
    Settle();
  }
  return saved;
}

}  // namespace zarnix::app
