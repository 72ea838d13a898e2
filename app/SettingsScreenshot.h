// Pictures of the Settings dialog's pages for the screenshot scripts: the
// page of a title, prepared from the running machine, shown over the main
// window and saved as it stands.
#pragma once

#include <string>

class QWidget;

namespace zarnix {
struct Infra;
}

namespace zarnix::app {

// Saves the PNG at path; false when the page did not open or the picture
// could not be saved. The page is closed again without writing anything.
bool SaveSettingsScreenshot(Infra& infra, QWidget* owner, const std::string& title, const std::string& path);

}  // namespace zarnix::app
