// A mode of the tools window that shows a panel of its own rather than a
// list builder: Check disk (its options panel, then the checker's output
// in the plain list) and the drive test (its rate panel).
#pragma once

#include <memory>
#include <string>

namespace zarnix::tools {
class Zudezi;
}

namespace zarnix::tools::checkdisk {

class ModePanel {
 public:
  virtual ~ModePanel() = default;
  // The window's load step: the panel's share of the layout (progress box
  // shown or not, minimum size in pixels before the menu bar).
  virtual void Load(bool& progressShown, int& minWidth, int& minHeight) = 0;
  // The activation step.
  virtual void Start() = 0;
  // After every layout: the lists' top and height.
  virtual void Relayout(int listTop, int listHeight) = 0;
};

// The panel for the mode, or nullptr when the mode has none.
std::unique_ptr<ModePanel> MakeModePanel(Zudezi& window, const std::string& mode);

}  // namespace zarnix::tools::checkdisk
