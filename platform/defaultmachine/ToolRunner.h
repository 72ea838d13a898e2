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

}  // namespace zarnix::platform
