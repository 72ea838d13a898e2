// What a drive pass shows on the main window while it runs: map cells,
// the progress panel, the log, the status line, the drive information's
// fragmentation bar, the files-in-use list and the busy strip. The window
// (Zarn) implements it; the pass observers of its commands see the window
// only through it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/CellKind.h"

namespace zarnix::engine {
struct FragmentationBar;
}

namespace zarnix::app {

class PassPanel {
 public:
  virtual ~PassPanel() = default;

  virtual void DrawMapCell(int cell, engine::CellKind kind) = 0;
  virtual void ClearMapCells() = 0;
  virtual void ClearDriveDisplay() = 0;
  virtual void ShowStatusMessage(const std::string& text) = 0;
  virtual void SetStatusPath(const std::string& path) = 0;
  virtual void SetProgressCaption(const std::string& caption) = 0;
  // The progress panel's name and value labels of a pair (0 to 3).
  virtual void SetProgressPair(int pair, const std::string& name, const std::string& value) = 0;
  virtual void AddLogLine(const std::string& line) = 0;
  // Shown after a full pass only: a quick map draws no figure.
  virtual void DrawFragmentationBar(const engine::FragmentationBar& bar) = 0;
  virtual void ListFileInUse(char tag, const std::string& path, std::int32_t fileIndex) = 0;
  // Moves the busy strip on, when it is shown.
  virtual void PulseBusyIndicator(std::uint64_t nowMs) = 0;
};

}  // namespace zarnix::app
