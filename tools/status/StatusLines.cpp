#include "tools/status/StatusLines.h"

#include <algorithm>

#include "platform/host/MemoryFigures.h"
#include "platform/host/ProcessExecutables.h"
#include "platform/machine/MachinePrograms.h"
#include "tools/ToolMachine.h"
#include "tools/status/NetLines.h"

namespace zarnix::tools {
namespace host = platform::host;

Result<std::vector<TaskLine>> OpenTasks(host::ProcessTable& table, const std::filesystem::path& machinePrograms) {
  auto processes = table.ListDetails();
  if (!processes.ok()) return processes.error();
  std::vector<host::HostProcess> ours;
  if (!machinePrograms.empty()) {
    platform::MachinePrograms programs(machinePrograms, table);
    auto running = programs.Running();
    if (running.ok()) ours = std::move(*running);
  }
  return OpenTaskLines(*processes, host::OwnUserId(), host::OwnProcessId(), ours);
}

bool LanUsersServed(ToolMachine& machine, bool ntFamily) {
  if (!machine.LanSessionStore()) return false;
  const std::string library = platform::NetworkLibraryPath(ntFamily);
  auto drive = machine.Files(library[0], false);
  platform::files::FileInfo info;
  return drive.ok() && (*drive)->Stat(library, info) == 0 && !info.isFolder;
}

Result<std::vector<platform::LanSession>> LanUsers(ToolMachine& machine, bool ntFamily) {
  if (!LanUsersServed(machine, ntFamily)) return std::vector<platform::LanSession>{};
  return machine.LanSessionStore()->List();
}

std::vector<std::string> NetStatusLines(std::vector<host::NetConnection> connections) {
  SortConnections(connections);
  std::vector<std::string> lines;
  lines.reserve(connections.size());
  for (const host::NetConnection& c : connections) lines.push_back(NetLineCase(NetStatLine(c)));
  return lines;
}

MemoryLabels MemoryPanel(const Result<std::string>& meminfo, const std::string& pagingWord,
                         std::uint32_t machineMemoryMb) {
  host::MemoryFigures figures;
  if (meminfo.ok()) {
    auto parsed = host::ParseMeminfo(*meminfo);
    if (parsed.ok()) figures = *parsed;
  }
  return MakeMemoryLabels(figures, pagingWord, machineMemoryMb);
}

}  // namespace zarnix::tools
