// `zarnix-cli drivetest TARGET [--seconds N]`: the window's drive test for
// scripts. The volume's data area is read through the host with its page
// cache bypassed, pass after pass, for N seconds; the figure is the
// average rate since the start. Exit status 0 when the time ran out, 1
// when a read failed, 2 when the target cannot be opened or has nothing to
// read.
#pragma once

#include <iosfwd>

#include "cli/CliOptions.h"

namespace zarnix::cli {

struct DriveTestOptions : CommonOptions {
  int seconds = 5;
};

int RunDriveTestCommand(const DriveTestOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zarnix::cli
