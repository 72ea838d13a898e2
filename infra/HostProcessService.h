// Processes of the host. Programs the program names by their Windows names
// ("Dudozav.exe", "Scandskw.exe") run only when the machine maps the name to
// a host executable; anything else is not started. Programs start from an
// argument vector (posix_spawn), never through a shell.
#pragma once

#include <map>
#include <string>

#include "infra/Processes.h"
#include "platform/machine/MachinePrograms.h"

namespace zarnix {

class HostProcessService final : public ProcessService {
 public:
  // programs: upper-case Windows file name ("DUDOZAV.EXE") -> host executable.
  explicit HostProcessService(std::map<std::string, std::string> programs = {},
                              std::string procRoot = "/proc")
      : programs_(std::move(programs)), procRoot_(std::move(procRoot)) {}

  // The machine's record of its own programs: the only processes Terminate
  // may end, and where the programs Start runs are recorded.
  void UseMachinePrograms(platform::MachinePrograms* programs) { machinePrograms_ = programs; }

  // Every process of /proc whose executable can be named.
  std::vector<ProcessEntry> Snapshot() override;
  // Ends only one of the machine's own programs, its identity checked
  // again just before; any other process of the host is left alone.
  bool Terminate(std::int64_t id) override;
  bool Start(const std::vector<std::string>& argv) override;
  // The host has no shell associations to offer: nothing is run.
  bool ShellExecute(const ShellRequest& request) override;

  // The host executable for a Windows program name or path, or empty.
  std::string HostProgramFor(const std::string& program) const;

 private:
  std::map<std::string, std::string> programs_;
  std::string procRoot_;
  platform::MachinePrograms* machinePrograms_ = nullptr;
};

}  // namespace zarnix
