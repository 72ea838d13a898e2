// Which host processes the Open tasks view lists, and how. Only the
// user's own processes are shown (nobody else's are ours to close), never
// this program itself, and the machine's own programs are marked so the
// user can tell them from the rest of the desktop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/HostProcesses.h"

namespace zarnix::tools {

inline constexpr const char* kMachineProgramMark = "  [this machine's program]";

struct TaskLine {
  std::string name;  // id, user and command line: how the Close question names it
  std::string text;  // the name, and the mark for a machine's program
  platform::host::HostProcess process;
  std::string user;         // the login name (the id's digits when it has none)
  std::string commandLine;  // the arguments, or the executable when it has none
  bool machineProgram = false;
};

// ownUser: the real user id of this program; ownId: its process id;
// machinePrograms: the machine's own programs as recorded. Lines come in
// process id order.
std::vector<TaskLine> OpenTaskLines(const std::vector<platform::host::ProcessDetails>& all, std::uint32_t ownUser,
                                    std::int64_t ownId, const std::vector<platform::host::HostProcess>& machinePrograms);

}  // namespace zarnix::tools
