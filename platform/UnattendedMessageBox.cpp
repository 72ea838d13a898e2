#include "platform/UnattendedMessageBox.h"

#include <cstdio>

namespace zarnix::platform {

std::int32_t UnattendedMessageBox::SafeAnswer(std::int32_t style) {
  // The low four bits choose the button set.
  switch (style & 0xF) {
    case 0x0: return kIdOk;       // OK
    case 0x1: return kIdCancel;   // OK, Cancel
    case 0x2: return kIdAbort;    // Abort, Retry, Ignore: stop rather than press on
    case 0x3: return kIdCancel;   // Yes, No, Cancel
    case 0x4: return kIdNo;       // Yes, No
    case 0x5: return kIdCancel;   // Retry, Cancel
    default: return kIdCancel;
  }
}

std::int32_t UnattendedMessageBox::Show(const std::string& text, const std::string& caption,
                                        std::int32_t style) {
  std::int32_t answer = SafeAnswer(style);
  std::string line = "[" + caption + "] " + text;
  // Keep each box on one line of the log.
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  if (sink_) {
    sink_(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return answer;
}

}  // namespace zarnix::platform
