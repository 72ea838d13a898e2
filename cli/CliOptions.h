// The options analyze and defrag share, and the parser for them, so both
// commands read their command lines the same way.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace zarnix::cli {

struct CommonOptions {
  std::string target;
  std::string machine;  // --machine DIR, for drive-letter targets
  std::string edition;  // --edition NAME; "" for the target's default
  std::string driveName = "C:";
  bool json = false;
  bool showMap = true;
  int columns = 64;
  int cells = 64 * 24;
  bool progress = false;  // draw a progress bar on the error stream
};

enum class OptionResult { Taken, Failed };

// Takes args[i] (and its value, advancing i) as a shared option or as the
// target. On a bad or unknown option it writes the message to err and
// returns Failed; the caller then exits with the usage code.
OptionResult TakeCommonOption(const std::vector<std::string>& args, std::size_t& i, CommonOptions& o,
                              std::ostream& err, const char* usage);

// Takes the value of the option at args[i] into `into`; false when missing.
bool TakeOptionValue(const std::vector<std::string>& args, std::size_t& i, std::string& into);

}  // namespace zarnix::cli
