// What the shared routines ask of the window program: the main window,
// the tools window, the event pump and the busy indicator, and giving the
// drive back before a stop message. The window program (or the command-line
// front end) implements the ones it has; every hook does nothing by default,
// so a front end without windows simply leaves them out.
#pragma once

#include <cstdint>
#include <string>

namespace zarnix {

class UiHooks {
 public:
  virtual ~UiHooks() = default;
  // Drops every lock held on the current drive and closes its handle.
  virtual void ReleaseDrive() {}
  // Restores the default mouse pointer (after an hourglass).
  virtual void SetDefaultPointer() {}
  // Opens the tools window modally on the given mode key ("Check disk  ",
  // "Zarnix log").
  virtual void ShowToolWindow(const std::string& mode) { (void)mode; }
  // Processes pending window events so Esc and the stop image stay live.
  virtual void PumpEvents() {}
  // Advances the busy strip of the progress panel.
  virtual void PulseBusyIndicator() {}
  // During an unattended stage the main window stays topmost and full-screen.
  virtual void KeepMainWindowOnTop() {}
  // Shows the help file; false when no help viewer is available.
  virtual bool ShowHelp(const std::string& helpFile, std::int32_t command, std::int32_t data) {
    (void)helpFile;
    (void)command;
    (void)data;
    return false;
  }
};

}  // namespace zarnix
