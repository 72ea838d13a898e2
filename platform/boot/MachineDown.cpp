#include "platform/boot/MachineDown.h"

#include "platform/machine/MachinePrograms.h"

namespace zarnix::platform {

Result<int> TakeMachineDown(const Machine& machine, RestartKind kind, host::ProcessTable& processes) {
  TRY(RecordRestartRequest(machine, kind));
  MachinePrograms programs(MachinePrograms::FileIn(machine.StateFolder()), processes);
  return EndMachinePrograms(programs, host::OwnLineage());
}

}  // namespace zarnix::platform
