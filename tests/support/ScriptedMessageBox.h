// A message-box service for tests: answers come from a queue the test
// fills, and every box shown is recorded so the test can check its text,
// caption and style.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/MessageBoxService.h"

namespace zarnix::platform {

class ScriptedMessageBox final : public MessageBoxService {
 public:
  struct Shown {
    std::string text;
    std::string caption;
    std::int32_t style = 0;
  };

  // Answers are consumed in order; once the queue is empty every box gets
  // defaultAnswer (kIdOk unless changed).
  void QueueAnswer(std::int32_t answer) { answers_.push_back(answer); }
  void SetDefaultAnswer(std::int32_t answer) { defaultAnswer_ = answer; }

  std::int32_t Show(const std::string& text, const std::string& caption,
                    std::int32_t style) override {
    shown_.push_back({text, caption, style});
    if (answers_.empty()) return defaultAnswer_;
    std::int32_t a = answers_.front();
    answers_.pop_front();
    return a;
  }

  const std::vector<Shown>& ShownBoxes() const { return shown_; }
  std::size_t PendingAnswers() const { return answers_.size(); }
  void Clear() {
    shown_.clear();
    answers_.clear();
  }

 private:
  std::deque<std::int32_t> answers_;
  std::int32_t defaultAnswer_ = kIdOk;
  std::vector<Shown> shown_;
};

}  // namespace zarnix::platform
