// `zarnix-cli list MODE [DRIVE...]`: the tools window's lists from the
// shell, built by the same list builders over the machine's drives, as tab
// separated columns (the file lists: date, size in bytes, path) or JSON,
// and with --delete sent to the drives' recycle folders under the window's
// rules.
//
//   zarnix-cli list large [DRIVE...] [--size MB]   files larger than MB (default 10)
//   zarnix-cli list temporary                       the Windows temporary folder's week-old files
//   zarnix-cli list internet                        the Internet temporary files
//   zarnix-cli list documents [DRIVE...]            copies of one name (also executable, office,
//                                                   pictures, sound, video, web)
//   zarnix-cli list fragmented|fixed|excluded DRIVE the tabs of a full analysis of the drive
//   zarnix-cli list processes|net|lan|memory        the status views
//
// Without DRIVE the finders search every drive of the machine from C:.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zarnix::cli {

struct ListOptions {
  std::string mode;
  std::vector<std::string> targets;  // drive letters
  std::optional<std::int64_t> sizeMB;  // --size, large only (10 when not given)
  bool json = false;
  bool del = false;
  std::string machine;  // --machine DIR
};

void AddListCommand(CLI::App& app, ListOptions& o);

// 0 listed (and, with --delete, every line deleted); 1 a drive that could
// not be searched, or lines not deleted; 2 bad arguments or no machine.
int RunList(const ListOptions& o, std::ostream& out, std::ostream& err);

}  // namespace zarnix::cli
