// Pictures of the message boxes a script answers, for the screenshot
// scripts: each box is shown as a run at the screen would show it, saved
// as "message-NN.png" in a folder (numbered from 01 in order) and closed,
// and another service gives the answer.
#pragma once

#include <string>

#include "platform/MessageBoxService.h"

namespace zarnix::app {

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
