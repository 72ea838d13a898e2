// How message boxes reach the user: real boxes on a display, or, for
// unattended runs without one, a policy that writes the text to the error
// stream and answers with the safe choice (OK, Cancel, No) at once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/MessageBoxService.h"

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

class NonInteractiveMessages : public platform::MessageBoxService {
 public:
  std::int32_t Show(const std::string& text, const std::string& caption, std::int32_t style) override;
  const std::vector<std::string>& Shown() const { return shown_; }

  // The answer given to a box of this style when nobody can click.
  static std::int32_t SafeAnswer(std::int32_t style);

 private:
  std::vector<std::string> shown_;
};

}  // namespace zarnix::app
