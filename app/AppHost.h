// The machine as the main window sees it beyond the shared services: its
// folders and memory, the sibling executable, the screen saver switch, the
// titles of other programs' windows, and where restart and shut-down
// requests are recorded. Nothing behind this interface may restart or shut
// down the host; a request is only written down on the machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/OsVersion.h"

namespace zarnix::app {

class AppHost {
 public:
  virtual ~AppHost() = default;

  virtual platform::OsVersion Edition() = 0;
  virtual std::uint32_t MemoryMB() = 0;
  // Empty when the folder cannot be determined (a fatal start-up error).
  virtual std::string WindowsDir() = 0;
  virtual std::string SystemDir() = 0;
  // The program's folder as the program names it ("C:\PROGRA~1\ZARNIX\").
  virtual std::string ProgramDir() = 0;
  // The log file where the log store finds it.
  virtual std::string LogFilePath() = 0;
  // The sibling executable that carries out restart requests; its absence
  // stops the program at start.
  virtual bool SiblingProgramPresent() = 0;
  virtual std::string SiblingProgramPath() = 0;

  // 'r' restart or 's' shut down, recorded on the machine.
  virtual void RecordRestartRequest(char mode) = 0;

  virtual bool ScreenSaverActive() = 0;
  virtual void SetScreenSaverActive(bool active) = 0;

  virtual std::vector<std::string> VisibleWindowTitles() = 0;

  // Brings back startup programs a clean restart suspended; true when they
  // are still suspended and only a restart of the machine restores them.
  virtual bool RestoreStartups() { return false; }

  // Lets the program's own process give way to other work on the host (a
  // low-priority run).
  virtual void LowerOwnPriority() {}
};

}  // namespace zarnix::app
