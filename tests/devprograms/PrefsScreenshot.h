// Pictures of the preferences pages for the screenshot script: one page
// of the Settings dialog, shown over the main window and saved as a PNG.
#pragma once

#include <functional>
#include <string>

class QWidget;

#include "prefs/SettingsContext.h"

namespace zarnix {
struct Infra;
}

namespace zarnix::app {

// shot: a page title, with ":2" for the second step of a two-step page.
// False when the page could not be shown or the picture not saved.
// prepare: fills what a page needs beyond the drives' file systems.
bool SavePrefsScreenshot(Infra& infra, std::function<std::string(int driveIndex)> driveFileSystem, QWidget* owner,
                         const std::string& shot, const std::string& path,
                         const std::function<void(prefs::SettingsContext&)>& prepare = {});

}  // namespace zarnix::app
