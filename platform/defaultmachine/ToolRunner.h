// Runs a host tool (mkfs.fat, mkntfs) from an argument vector, never through
// a shell, and waits for it. Its output is collected for error messages.
#pragma once

#include <string>
#include <vector>

namespace zarnix::platform {

struct ToolResult {
  int exitCode = -1;   // -1 when it could not be started or was killed by a signal
  std::string output;  // stdout and stderr together, at most maxOutput bytes
};

// argv[0] is looked up in PATH.
ToolResult RunTool(const std::vector<std::string>& argv, std::size_t maxOutput = 65536);

// The exit status of a run whose program could not be started (not found,
// not executable): the child exits with it when exec fails.
inline constexpr int kToolNotStarted = 127;

// "TOOL could not be run; it comes with the Debian package P (apt-get
// install P)" for the host tools the programs use, so a missing package is
// named where it is needed.
std::string ToolNotStartedText(const std::string& tool);

}  // namespace zarnix::platform
