// Offscreen Qt for the tools window tests, and a message box that answers
// from a script and remembers what it was asked.
#pragma once

#include <QApplication>
#include <deque>
#include <string>
#include <vector>

#include "platform/MessageBoxService.h"

namespace zarnix::tools::test {

inline void EnsureQt() {
  if (QApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "test_tools";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

struct Asked {
  std::string text;
  std::string caption;
  std::int32_t style = 0;
};

class ScriptedBoxes final : public platform::MessageBoxService {
 public:
  std::int32_t Show(const std::string& text, const std::string& caption, std::int32_t style) override {
    asked.push_back({text, caption, style});
    if (answers.empty()) return platform::kIdOk;
    const std::int32_t a = answers.front();
    answers.pop_front();
    return a;
  }
  std::vector<Asked> asked;
  std::deque<std::int32_t> answers;
};

}  // namespace zarnix::tools::test
