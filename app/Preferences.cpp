#include "app/Preferences.h"

#include <QDesktopServices>
#include <QUrl>

#include "infra/Infra.h"
#include "prefs/Settings.h"

namespace zarnix::app {

bool SettingsPreferences::ShowPreferences(const std::string& title) {
  prefs::SettingsContext context(infra_);
  context.driveFileSystem = driveFileSystem;
  context.driveFiles = driveFiles;
  context.mftOutsideZone = mftOutsideZone;
  context.vm = vmPage;
  context.openUrl = [](const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
  };
  results_ = prefs::ShowSettings(context, title, owner_);
  releaseDrives();
  afterClose();
  return !results_.CancelRequested;
}

}  // namespace zarnix::app
