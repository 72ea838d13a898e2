// `zarnix-cli analyze TARGET`: one Analyze pass over an image, printed the
// way the program's message list shows it, with the fragmented files, the
// map as text (or --json for scripts), and --png FILE for the map picture.
#pragma once

#include "cli/CliOptions.h"
#include "cli/CliOutput.h"
#include "cli/CliSession.h"

#include <iosfwd>
#include <memory>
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

// One full analysis of the target, as `analyze` runs it, kept for what is
// read from it afterwards (the listed files, the tables of the state).
struct FullAnalysis {
  std::unique_ptr<engine::EngineState> state;
  std::unique_ptr<CliUi> ui;
  CliDrive target;    // its device went to the pass and is closed
  std::string path;   // how the volume was reached
  bool mftOutsideZone = false;
  // Set when the pass could not begin or the volume was not identified:
  // the message and the exit status to refuse the command with.
  std::string refusal;
  int refusalStatus = kExitOk;
};

FullAnalysis RunFullAnalysis(const CommonOptions& options, std::ostream& err);

}  // namespace zarnix::cli
