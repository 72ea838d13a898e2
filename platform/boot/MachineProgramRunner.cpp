#include "platform/boot/MachineProgramRunner.h"

#include <memory>

#include "platform/host/HostProcesses.h"
#include "platform/machine/MachinePrograms.h"

namespace zarnix::platform {

ProgramRunner RecordingProgramRunner(const Machine& machine) {
  auto processes = std::make_shared<host::HostProcessTable>();
  auto programs = std::make_shared<MachinePrograms>(MachinePrograms::FileIn(machine.StateFolder()), *processes);
  return [processes, programs](const std::vector<std::string>& argv) {
    // A program that ended before it could be named needs no record: the
    // record is only there to close what still runs.
    return RunHostProgramWithStart(argv, [&programs](int pid) { (void)programs->Record(pid); });
  };
}

}  // namespace zarnix::platform
