// The message-box policy of runs without a person at the screen: the text
// is logged and the answer that changes nothing is returned at once (No for
// a yes/no question, Cancel for OK/Cancel, OK for a plain notice).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/MessageBoxService.h"

namespace zarnix::platform {

class UnattendedMessageBox final : public MessageBoxService {
 public:
  using Sink = std::function<void(const std::string& line)>;

  // With no sink, the lines go to standard error.
  explicit UnattendedMessageBox(Sink sink = {}) : sink_(std::move(sink)) {}

  std::int32_t Show(const std::string& text, const std::string& caption,
                    std::int32_t style) override;

  // The answer given for a style, exposed for callers that want to know
  // what an unattended run would have chosen.
  static std::int32_t SafeAnswer(std::int32_t style);

 private:
  Sink sink_;
};

}  // namespace zarnix::platform
