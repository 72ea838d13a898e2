#include "app/TerminalEchoLog.h"

namespace zarnix::app {

bool TerminalEchoLog::Append(const std::string& path, std::string_view text) {
  const bool stored = inner_.Append(path, text);
  // The log keeps the CR LF line ends of its format; a terminal wants LF.
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    if (c != '\r') shown.push_back(c);
  }
  std::fputs(shown.c_str(), out_);
  std::fflush(out_);
  return stored;
}

}  // namespace zarnix::app
