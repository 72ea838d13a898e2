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

// Shows each box as a run at the screen would, saves its picture as
// "message-NN.png" in a folder (numbered from 01 in order), closes it and
// lets another service give the answer: pictures of boxes that a script
// answers.
class PicturedMessageBox final : public platform::MessageBoxService {
 public:
  PicturedMessageBox(platform::MessageBoxService& answers, std::string folder)
      : answers_(answers), folder_(std::move(folder)) {}
  std::int32_t Show(const std::string& text, const std::string& caption, std::int32_t style) override;

 private:
  platform::MessageBoxService& answers_;
  std::string folder_;
  int taken_ = 0;
};

}  // namespace zarnix::app
