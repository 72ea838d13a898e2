// Windows 9x starts programs named by the "load" and "run" lines of the
// [windows] section of WIN.INI. A clean restart parks a line's text in the
// program's setting of the same name and empties the line; the restore
// writes it back.
#pragma once

#include <functional>
#include <string>

#include "platform/Registry.h"
#include "platform/files/DriveFiles.h"

namespace zarnix::system::restart {

struct WinIni {
  platform::files::DriveFiles& drive;  // the Windows drive
  std::string path;                    // "C:\WINDOWS\win.ini"
  platform::Registry& registry;        // holds the program's settings
  // Opens one program named on a restored line.
  std::function<void(const std::string& program)> shellRun;
};

// flags as for MoveRunKey. False when the file or the setting could not be
// written; the text is in the setting before the line is emptied, so a
// failure cannot lose it.
bool MoveWinIniLine(WinIni& ini, const std::string& name, int flags);

}  // namespace zarnix::system::restart
