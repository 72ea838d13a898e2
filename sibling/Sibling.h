// `dudozav`, the program's sibling executable. The program names it
// "Dudozav.exe" with a one-letter command:
//   r   restart the machine: records "restart" in <machine>/state/restart-request
//   s   shut the machine down: records "shutdown" there
//   c   schedule check: starts `zarnix 1` (or `zarnix -` with --low-priority)
//       when the scheduled defragmentation is due; otherwise, while a
//       schedule is set, puts back the RunOnce entry that checks again at
//       the machine's next start
// Nothing here restarts or shuts down the host: `zarnix-machine boot`
// takes the request up. The mover role (" m") is served inside the
// program by a worker thread, not by this executable.
//
// The logic lives here, apart from main(), so tests run it in-process.
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/boot/HostProgram.h"
#include "platform/machine/Machine.h"

namespace CLI {
class App;
}

namespace zarnix::sibling {

struct SiblingContext {
  platform::MachineLocationInputs location;  // where the machine is without --machine
  std::string programFolder;                 // host folder holding `zarnix`; empty when unknown
  platform::ProgramRunner runProgram;        // RunHostProgram when empty
  // Today's date; the local date of the host clock when empty (the
  // --today option overrides both).
  std::optional<std::chrono::year_month_day> today;
};

// Held (flock) in the machine's lock folder while a check's run works.
extern const char* const kScheduleLockFile;

// The command line as RunSibling parses it, standing alone, for what is
// made from the declaration without running a command (the bash
// completion).
std::unique_ptr<CLI::App> MakeSiblingCommandLine();

// Returns the exit code: 0 success (also "not due"), 1 failure, 2 bad usage.
int RunSibling(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const SiblingContext& context);

}  // namespace zarnix::sibling
