#include "app/SettingsScreenshot.h"

#include <QApplication>

#include "infra/Infra.h"
#include "prefs/Settings.h"

namespace zarnix::app {

bool SaveSettingsScreenshot(Infra& infra, QWidget* owner, const std::string& title, const std::string& path) {
  prefs::SettingsContext context(infra);
  prefs::Settings dialog(context, prefs::SettingsPages(), owner);
  if (!dialog.Activate(title)) return false;
  dialog.show();
  QApplication::processEvents();
  const bool saved = dialog.grab().save(QString::fromStdString(path), "PNG");
  // Nothing on the page was chosen: it leaves as its own Cancel would.
  dialog.close();
  return saved;
}

}  // namespace zarnix::app
