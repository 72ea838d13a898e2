// `zarnix-cli analyze TARGET`: one Analyze pass over an image, printed the
// way the program's message list shows it, with the fragmented files, the
// map as text (or --json for scripts), and --png FILE for the map picture.
#pragma once

#include "cli/CliOptions.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace zarnix::cli {

struct AnalyzeOptions : CommonOptions {
  std::string pngFile;
};

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitVolumeErrors = 1;  // the analysis found damage or could not read the volume
inline constexpr int kExitUsage = 2;         // bad arguments or a target that cannot be opened

int RunAnalyze(const AnalyzeOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zarnix::cli
