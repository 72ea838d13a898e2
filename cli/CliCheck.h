// `zarnix-cli check TARGET [--fix]`: the lost clusters of a FAT volume
// (marked in use, reached from no file), as an interrupted defragment
// leaves them; with --fix they are freed, so the next defragment, which
// refuses a volume with lost fragments, runs. Other damage the walk meets
// (a broken chain, a cluster reached twice) is reported and left to a full
// checker: nothing is written then.
#pragma once

#include <iosfwd>

#include "cli/CliOptions.h"

namespace zarnix::cli {

struct CheckOptions : CommonOptions {
  bool fix = false;
};

int RunCheck(const CheckOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zarnix::cli
