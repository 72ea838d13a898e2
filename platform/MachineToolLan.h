// `zarnix-machine lan`: the network sessions simulated on the machine
// (platform/machine/LanSessions.h).
//
//   zarnix-machine lan add COMPUTER USER [--json]
//   zarnix-machine lan list [--json]
//   zarnix-machine lan remove COMPUTER USER [--json]
#pragma once

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <string>

#include "platform/machine/Machine.h"

namespace zarnix::platform {

struct LanWords {
  std::string computer, user;
  bool json = false;
};

// Declares `lan` and its three commands on app; their words land in w.
void DeclareLanCommand(CLI::App& app, LanWords& w);

// Runs the lan command app parsed. 0 done, 1 failed (nothing to remove,
// a store that cannot be written), 2 bad arguments.
int RunLanCommand(CLI::App& app, const LanWords& w, const Machine& machine, std::ostream& out, std::ostream& err);

}  // namespace zarnix::platform
