/*
 * Builds a Settings dialog over `owner` from a context made from infra, the drive file-system
 * callback and an optional prepare hook. It then activates the page named in `shot`, steps to its
 * second step when asked, lets it lay out and saves a grab of the dialog as PNG.
 */
#include "tests/devprograms/PrefsScreenshot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPixmap>

#include "infra/Infra.h"
#include "prefs/Settings.h"

namespace zarnix::app {

bool SavePrefsScreenshot(Infra& infra, std::function<std::string(int driveIndex)> driveFileSystem, QWidget* owner,
                         const std::string& shot, const std::string& path,
                         const std::function<void(prefs::SettingsContext&)>& prepare) {
  std::string title = shot;
  // A trailing ":2" picks the second step and is cut from the title; e.g. "Page:2" gives "Page"
  // with secondStep true, while a bare ":2" stays a title.
  const bool secondStep = title.size() > 2 && title.compare(title.size() - 2, 2, ":2") == 0;
  if (secondStep) title.resize(title.size() - 2);
  prefs::SettingsContext context(infra);
  context.driveFileSystem = std::move(driveFileSystem);
  if (prepare) prepare(context);
  prefs::Settings dialog(context, prefs::SettingsPages(), owner);
  // When Activate reports false, nothing is shown and no file is written.
  if (!dialog.Activate(title)) return false;
  dialog.show();
  if (secondStep) {
    // The page's "Next ->" is its index-0 button.
    for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>()) {
      // Every button whose object name ends in "(0)" is clicked, not only the first.
      if (b->objectName().endsWith("(0)")) b->click();
    }
  }
  // Five event passes let the dialog lay out and paint before the grab.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  return dialog.grab().save(QString::fromStdString(path), "PNG");
}

}  // namespace zarnix::app
