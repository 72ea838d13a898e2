// The log of an unattended run started from a terminal: everything written
// to the program's log is also printed, so the person who typed the command
// sees the operation summaries and error records without opening the file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "infra/LogStore.h"

namespace zarnix::app {

class TerminalEchoLog final : public LogStore {
 public:
  TerminalEchoLog(LogStore& inner, std::FILE* out) : inner_(inner), out_(out) {}
  bool Append(const std::string& path, std::string_view text) override;
  std::string ReadAll(const std::string& path) override { return inner_.ReadAll(path); }
  bool Remove(const std::string& path) override { return inner_.Remove(path); }

 private:
  LogStore& inner_;
  std::FILE* out_;
};

}  // namespace zarnix::app
