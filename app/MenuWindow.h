// What the menu commands ask of the main window: its state, the drive
// commands and windows an item starts, and the ways the program ends. The
// window (Zarn) implements it; the menu code sees nothing else of it, so
// it can change without the window's internals and the window without it.
#pragma once

#include <string>

#include "app/ZarnState.h"
#include "infra/ErrorState.h"

namespace zarnix::app {

class MenuWindow {
 public:
  virtual ~MenuWindow() = default;

  virtual ZarnState& State() = 0;
  virtual ErrorState& Errors() = 0;
  virtual int ExitCode() const = 0;

  // The drive commands.
  virtual void RunAnalyze() = 0;
  virtual void RunDefragment() = 0;
  virtual void BatchDefrag() = 0;
  virtual void RunGlobalDefrag() = 0;
  virtual void SelectAndMap(int driveIndex) = 0;

  // The window itself.
  virtual void ClearStatusLine() = 0;
  virtual void ApplyTooltips(bool on) = 0;
  virtual void StartupReport() = 0;
  // The tools window on a mode key; for a file search, the extensions and
  // title it looks for first.
  virtual void ShowToolWindow(const std::string& mode) = 0;
  virtual void SetFileSearch(const std::string& extensions, const std::string& title) = 0;
  // The network status view, with the window's timer ticking for it.
  virtual void ShowNetStatus() = 0;
  virtual void ShowHelpContents() = 0;

  // Ending the program: as the close box does, with `code` unless one is
  // set, or ending and recording a restart of the machine.
  virtual void CloseWindow() = 0;
  virtual void EndProgram(int code) = 0;
  virtual void ExitAndRestart(char mode) = 0;
};

}  // namespace zarnix::app
