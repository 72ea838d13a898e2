// Where the status views read the running system. Every source left empty
// is the host's own (/proc, the X display, /proc/net); tests hand in
// fakes or drive the timers themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "platform/host/HostProcesses.h"
#include "platform/host/NetConnections.h"
#include "platform/host/TopWindows.h"

namespace zarnix::tools {

struct StatusSources {
  platform::host::ProcessTable* processes = nullptr;
  platform::host::WindowSystem* windows = nullptr;
  std::function<Result<std::vector<platform::host::NetConnection>>()> connections;
  std::function<Result<std::string>()> meminfo;   // /proc/meminfo text
  std::function<Result<std::string>()> procStat;  // /proc/stat text
  std::function<void()> beep;                     // empty: the display's bell
  // The machine's installed memory (machine.ini); 0 when not known.
  std::uint32_t machineMemoryMb = 0;
  // Milliseconds between passes: the network watch, the memory and the
  // processor panels. 0 leaves the timer stopped (a test then calls the
  // tick itself).
  int netWatchIntervalMs = 15000;
  int memoryIntervalMs = 250;
  int processorIntervalMs = 1100;
  // How long "Domain addresses (slow)" waits for names in one pass.
  int nameLookupBudgetMs = 3000;
};

}  // namespace zarnix::tools
