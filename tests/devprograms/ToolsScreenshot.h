// Pictures of the tools window for the screenshot script: the fragmented
// files of a drive, or the Detail of a map cell next to the main window
// with the cell framed.
#pragma once

#include <string>

namespace zarnix::app {

class Zarn;

// kind "fragmented", "detail", "checkdisk" (Check disk after a
// correction), "sizebox" (Large files' size box) or "large" (the files
// above 1 MB with the find box open); drive the letter analysed (or checked) first. Saves
// the PNG at path; false when nothing could be shown or saved.
bool SaveToolsScreenshot(Zarn& window, const std::string& kind, char drive, const std::string& path);

}  // namespace zarnix::app
