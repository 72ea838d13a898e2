// Running zarnix-cli in-process, as the tests of its commands do.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/CliCommandLine.h"

namespace zarnix::testing {

struct CliRun {
  int code;
  std::string out, err;
};

// The command line as a user would type it after "zarnix-cli"; the error
// stream is not a terminal, so no progress bar is drawn.
inline CliRun RunCli(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = cli::RunCli(args, out, err, false);
  return {code, out.str(), err.str()};
}

}  // namespace zarnix::testing
