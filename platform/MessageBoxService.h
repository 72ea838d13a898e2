// Message boxes. The Qt window program supplies a real one; tests script
// the answers; unattended runs with no display use a policy that logs the
// text and returns the safe answer, so nothing waits for an absent person.
#pragma once

#include <cstdint>
#include <string>

namespace zarnix::platform {

// Button results, as the platform's MessageBox returns them.
enum MessageBoxResult : std::int32_t {
  kIdOk = 1,
  kIdCancel = 2,
  kIdAbort = 3,
  kIdRetry = 4,
  kIdIgnore = 5,
  kIdYes = 6,
  kIdNo = 7,
};

// Style bits, as the platform's MessageBox takes them.
enum MessageBoxStyle : std::int32_t {
  kMbOk = 0x0,
  kMbOkCancel = 0x1,
  kMbYesNo = 0x4,
  kMbIconStop = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconExclamation = 0x30,
  kMbSystemModal = 0x1000,
  kMbSetForeground = 0x10000,
  kMbTopmost = 0x40000,
};

class MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;
  virtual std::int32_t Show(const std::string& text, const std::string& caption,
                            std::int32_t style) = 0;
};

}  // namespace zarnix::platform
