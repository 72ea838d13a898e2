// Starting a host program that runs on its own: from an argument vector,
// never through a shell, in a session of its own so that it outlives the
// terminal and the program that started it, without waiting for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace zarnix::platform {

// argv[0] is an absolute path, or a name looked up on $PATH. The error says
// why the program could not be started (no such file, not executable, ...).
Result<void> StartDetachedProgram(const std::vector<std::string>& argv);
// The same, giving the started process's id (it has exec'd by then).
Result<std::int64_t> StartDetachedProcess(const std::vector<std::string>& argv);

}  // namespace zarnix::platform
