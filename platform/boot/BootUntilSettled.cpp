#include "platform/boot/BootUntilSettled.h"

#include <ostream>

#include "platform/boot/RestartRequest.h"

namespace zarnix::platform {

int BootUntilSettled(const Machine& machine, Registry& registry, const BootOptions& options,
                     const ProgramRunner& runner, std::ostream& out) {
  int rc = 0;
  for (int start = 1; start <= kMaxStartsInARow; ++start) {
    rc = BootMachine(machine, registry, options, runner, out);
    if (!options.run) return rc;
    const PendingRestart pending = ReadRestartRequest(machine);
    if (!pending.present || pending.kind != RestartKind::Restart) return rc;
    out << "Restart " << start << " asked for: the machine starts again\n";
  }
  out << "The machine was restarted " << kMaxStartsInARow << " times in a row; stopped here\n";
  return 1;
}

}  // namespace zarnix::platform
