// Message boxes on a display. Runs without one use the platform's
// unattended policy (the text is logged, the safe answer returned).
#pragma once

#include <functional>
#include <string>

#include "platform/MessageBoxService.h"

class QMessageBox;
class QWidget;

namespace zarnix::app {

class QtMessageBoxService : public platform::MessageBoxService {
 public:
  // owner may be set later, once the main window exists.
  std::function<QWidget*()> owner;
  // Unattended runs show their boxes above every other window.
  bool topmost = false;
  std::int32_t Show(const std::string& text, const std::string& caption, std::int32_t style) override;
};

// Gives a box the caption, text, icon and buttons the style asks for.
void DressMessageBox(QMessageBox& box, const std::string& text, const std::string& caption, std::int32_t style);

}  // namespace zarnix::app
