#include "tools/status/TaskLines.h"

#include <algorithm>

namespace zarnix::tools {

namespace host = platform::host;

namespace {

// A process without arguments (one that cleared them) is named by its executable.
std::string CommandOf(const host::ProcessDetails& d) {
  return d.commandLine.empty() ? d.process.exe : d.commandLine;
}

}  // namespace

std::vector<TaskLine> OpenTaskLines(const std::vector<host::ProcessDetails>& all, std::uint32_t ownUser,
                                    std::int64_t ownId, const std::vector<host::HostProcess>& machinePrograms) {
  std::vector<const host::ProcessDetails*> shown;
  for (const host::ProcessDetails& d : all) {
    if (d.userId != ownUser || d.process.id == ownId || d.process.exe.empty()) continue;
    shown.push_back(&d);
  }
  std::stable_sort(shown.begin(), shown.end(), [](const auto* a, const auto* b) { return a->process.id < b->process.id; });
  std::vector<TaskLine> out;
  out.reserve(shown.size());
  for (const host::ProcessDetails* d : shown) {
    TaskLine line;
    line.process = d->process;
    // A record names the process only while id, start time and executable
    // all still agree; an id handed on to another process is not marked.
    line.machineProgram = std::find(machinePrograms.begin(), machinePrograms.end(), d->process) != machinePrograms.end();
    line.user = d->userName;
    line.commandLine = CommandOf(*d);
    line.name = std::to_string(d->process.id) + "  " + line.user + "  " + line.commandLine;
    line.text = line.machineProgram ? line.name + kMachineProgramMark : line.name;
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace zarnix::tools
