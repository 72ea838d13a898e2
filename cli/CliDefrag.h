// `zarnix-cli defrag TARGET`: one Defragment pass over a FAT or NTFS
// volume, on the path the edition takes (the Windows 9x device, or the NT
// control operations), with a progress bar on a terminal, the map before
// and after, the statistics lines and a summary of what was moved.
#pragma once

#include "cli/CliOptions.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace zarnix::cli {

struct DefragOptions : CommonOptions {
  std::string pngBefore;
  std::string pngAfter;
  bool dryRun = false;
  // A stage of the virtual memory setup instead of a defragment (0: none).
  // The setup's own driver creates the empty "PAGEFILE.NEW" in the root
  // first; here that is the caller's job.
  int vmStage = 0;
  std::int64_t newPagingMB = 0;
  int minPagingMB = 32;
  std::string pagingFile;  // the drive's current paging file, as "X:\pagefile.sys"
  bool unattended = false;
  bool repeatAfterShrink = false;
};

int RunDefrag(const DefragOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zarnix::cli
