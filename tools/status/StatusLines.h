// The status views' lines that make sense away from the window too (the
// open tasks, the LAN users, the network connections, the memory figures),
// read from the same sources; zarnix-cli prints them, the window shows them.
#pragma once

#include <string>
#include <vector>

#include "platform/Result.h"
#include "platform/host/HostProcesses.h"
#include "platform/host/NetConnections.h"
#include "platform/machine/LanSessions.h"
#include "tools/status/MemoryLabels.h"

namespace zarnix::tools {

class ToolMachine;

// The processes of the Open tasks view: every process whose executable can
// be named, in executable order (equal names keep the table's order).
Result<std::vector<platform::host::HostProcess>> OpenTasks(platform::host::ProcessTable& table);

// Whether the LAN users view has sessions to show at all: the machine
// keeps a store, and its Windows has the network library the view asks.
bool LanUsersServed(ToolMachine& machine, bool ntFamily);
// The sessions of the LAN users view; none when it is not served.
Result<std::vector<platform::LanSession>> LanUsers(ToolMachine& machine, bool ntFamily);

// The Net status view's lines of the connections, in its order and case.
std::vector<std::string> NetStatusLines(std::vector<platform::host::NetConnection> connections);

// The Memory usage panel's texts from /proc/meminfo's text; a text that
// cannot be read leaves the panel undrawn. pagingWord: "pagefile" on the
// NT family, "swapfile" on Windows 9x.
MemoryLabels MemoryPanel(const Result<std::string>& meminfo, const std::string& pagingWord);

}  // namespace zarnix::tools
