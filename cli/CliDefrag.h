// `zarnix-cli defrag TARGET`: one Defragment pass over a FAT or NTFS
// volume, on the path the edition takes (the Windows 9x device, or the NT
// control operations), with a progress bar on a terminal, the map before
// and after, the statistics lines and a summary of what was moved.
#pragma once

#include "cli/CliOptions.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace zarnix::cli {

struct DefragOptions : CommonOptions {
  std::string pngBefore;
  std::string pngAfter;
  bool dryRun = false;
};

int RunDefrag(const DefragOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zarnix::cli
