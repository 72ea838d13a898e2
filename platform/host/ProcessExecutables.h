// Every host process with the executable it runs, read from a /proc-style
// folder, for the program's process list. Unlike ProcessTable::List it
// also names processes of other users, whose executable link cannot be
// read, by the first word of their command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarnix::platform::host {

struct ProcessExecutable {
  std::int64_t id = 0;
  std::string exe;  // the link target of exe, else argv[0]
};

// Processes under procRoot ("/proc" on the host) whose executable can be
// named; nothing when the folder cannot be read.
std::vector<ProcessExecutable> ListProcessExecutables(const std::string& procRoot);

// The id of this process.
std::int64_t OwnProcessId();

}  // namespace zarnix::platform::host
