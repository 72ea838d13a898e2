// `zarnix-machine`: creating a machine and managing its drive letters.
//
//   zarnix-machine [--machine DIR] init [--edition XP] [--memory MB] [--default | --from-disk DISK]
//   zarnix-machine [--machine DIR] add-drive LETTER PATH[:partition]
//   zarnix-machine [--machine DIR] remove-drive LETTER
//   zarnix-machine [--machine DIR] show
//   zarnix-machine [--machine DIR] boot [--run]
//   zarnix-machine [--machine DIR] lan add|list|remove ...
//   zarnix-machine [--machine DIR] recycle list|restore|empty ...
//
// The logic lives here, apart from main(), so tests run it in-process with
// their own streams, environment and host paths.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/boot/HostProgram.h"
#include "platform/machine/HostDeviceUse.h"
#include "platform/machine/Machine.h"

namespace CLI {
class App;
}

namespace zarnix::platform {

struct MachineToolContext {
  // Where the machine is when --machine is not given (ZARNIX_MACHINE, XDG, HOME).
  MachineLocationInputs location;
  HostDevicePaths hostPaths;
  // Fills a fresh machine with the default drives (`init --default`);
  // empty when this build has no builder.
  std::function<Result<void>(Machine& machine, std::ostream& out)> createDefaultDrives;
  // `boot --run`: the host folder holding `zarnix` and `dudozav`, and how
  // they are started (RunHostProgram when empty).
  std::filesystem::path programFolder;
  ProgramRunner runProgram;
};

// The command line as RunMachineTool parses it, standing alone, for what
// is made from the declaration without running a command (the bash
// completion).
std::unique_ptr<CLI::App> MakeMachineToolCommandLine();

// Returns the process exit code: 0 success, 1 failure, 2 bad usage.
int RunMachineTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const MachineToolContext& context);

}  // namespace zarnix::platform
