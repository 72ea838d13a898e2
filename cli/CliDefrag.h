// `zarnix-cli defrag TARGET`: one Defragment pass over a FAT or NTFS
// volume, on the path the edition takes (the Windows 9x device, or the NT
// control operations), with a progress bar on a terminal, the map before
// and after, the statistics lines and a summary of what was moved.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zarnix::cli {

struct DefragOptions {
  std::string target;
  std::string machine;
  std::string edition;
  std::string driveName = "C:";
  std::string pngBefore;
  std::string pngAfter;
  bool dryRun = false;
  bool json = false;
  bool showMap = true;
  int columns = 64;
  int cells = 64 * 24;
  bool progress = false;
};

int RunDefrag(const DefragOptions& options, std::ostream& out, std::ostream& err);

// args[0] is "defrag"; usage is printed with argument errors.
int RunDefragCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal,
                 const char* usage);

}  // namespace zarnix::cli
