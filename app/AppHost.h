// The machine as the main window sees it: its folders and memory, its
// settings, the log, the screen saver switch, the list of other programs'
// windows, and where restart and shut-down requests are recorded. Nothing
// behind this interface may restart or shut down the host; a request is
// only written down on the machine.
#pragma once

#include <cstdint>
#include <optional>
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
  // The program's own folder, with a trailing separator.
  virtual std::string ProgramDir() = 0;
  // The sibling executable that carries out restart requests; its absence
  // stops the program at start.
  virtual bool SiblingProgramPresent() = 0;
  virtual std::string SiblingProgramPath() = 0;
  // A non-empty text names an unmet system requirement.
  virtual std::string CheckSystemRequirements() = 0;

  // Settings key: false when it cannot be opened.
  virtual bool OpenSettings() = 0;
  virtual std::optional<std::string> ReadSetting(const std::string& name) = 0;
  virtual void SaveSetting(const std::string& name, const std::string& value) = 0;

  // Appends text to "Zarnix.log"; failures are not reported.
  virtual void AppendLog(const std::string& text) = 0;

  // 'r' restart or 's' shut down, recorded on the machine with the command
  // line the next start should use (may be empty).
  virtual void RecordRestartRequest(char mode) = 0;

  virtual bool ScreenSaverActive() = 0;
  virtual void SetScreenSaverActive(bool active) = 0;

  virtual std::vector<std::string> VisibleWindowTitles() = 0;

  // Brings back startup programs a clean restart suspended; true when they
  // are still suspended and only a restart of the machine restores them.
  virtual bool RestoreStartups() { return false; }
};

}  // namespace zarnix::app
