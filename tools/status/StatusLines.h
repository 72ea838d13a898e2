// The status views' lines that make sense away from the window too (the
// open tasks, the LAN users, the network connections, the memory figures),
// read from the same sources; zarnix-cli prints them, the window shows them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "platform/host/HostProcesses.h"
#include "platform/host/NetConnections.h"
#include "platform/machine/LanSessions.h"
#include "tools/status/MemoryLabels.h"
#include "tools/status/TaskLines.h"

namespace zarnix::tools {

class ToolMachine;

// The lines of the Open tasks view: the user's own processes but this
// program, the machine's own programs (as recorded in machinePrograms, the
// machine's record; empty: none) marked. A table that cannot say whose a
// process is gives no line: showing another user's processes is what the
// view must never do.
Result<std::vector<TaskLine>> OpenTasks(platform::host::ProcessTable& table,
                                        const std::filesystem::path& machinePrograms);

// Whether the LAN users view has sessions to show at all: the machine
// keeps a store, and its Windows has the network library the view asks.
bool LanUsersServed(ToolMachine& machine, bool ntFamily);
// The sessions of the LAN users view; none when it is not served.
Result<std::vector<platform::LanSession>> LanUsers(ToolMachine& machine, bool ntFamily);

// The Net status view's lines of the connections, in its order and case.
std::vector<std::string> NetStatusLines(std::vector<platform::host::NetConnection> connections);

// The Memory usage panel's texts from /proc/meminfo's text; a text that
// cannot be read leaves the panel undrawn. pagingWord: "pagefile" on the
// NT family, "swapfile" on Windows 9x; machineMemoryMb: the machine's
// installed memory (0: unknown, the host's total is shown as the host's).
MemoryLabels MemoryPanel(const Result<std::string>& meminfo, const std::string& pagingWord,
                         std::uint32_t machineMemoryMb);

}  // namespace zarnix::tools
