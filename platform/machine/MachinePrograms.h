// The machine's own programs: the host processes the machine started
// itself (a program started by `zarnix-machine boot --run`, a Windows tool
// the menus start, a start-up entry the boot runs). They are the only host
// processes that closing applications or a restart of the machine may ask
// to close or end; everything else on the host belongs to somebody else.
//
// Each is recorded in the machine's state folder with its id, start time
// and executable, so that a later look can tell it from an unrelated
// process that was given the same id after it ended.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "platform/host/HostProcesses.h"

namespace zarnix::platform {

class MachinePrograms {
 public:
  MachinePrograms(std::filesystem::path file, host::ProcessTable& processes)
      : file_(std::move(file)), processes_(processes) {}
  static std::filesystem::path FileIn(const std::filesystem::path& stateFolder) {
    return stateFolder / "programs.txt";
  }

  // Records the running process with that id as one of the machine's.
  // ESRCH when no such process can be named.
  Result<host::HostProcess> Record(std::int64_t id);
  // The recorded programs that still run as recorded (same id, start time
  // and executable). Records of programs that ended are dropped.
  Result<std::vector<host::HostProcess>> Running();
  // Asks one recorded program to end (SIGTERM), after checking once more
  // that its id still names it. EPERM for a process never recorded.
  Result<void> End(const host::HostProcess& program);

 private:
  Result<std::vector<host::HostProcess>> Read() const;
  Result<void> Write(const std::vector<host::HostProcess>& programs) const;
  std::filesystem::path file_;
  host::ProcessTable& processes_;
};

// Ends the machine's programs that still run (a restart of the machine
// ends every program on it), each after its identity is checked again.
// The processes in `spared` are left running. Returns how many were asked
// to end.
int EndMachinePrograms(MachinePrograms& programs, const std::vector<std::int64_t>& spared = {});

// Starts a host program from an argument vector as one of the machine's
// programs (detached, never through a shell) and records it.
Result<host::HostProcess> StartMachineProgram(MachinePrograms& programs, const std::vector<std::string>& argv);

}  // namespace zarnix::platform
