// `zarnix-machine recycle`: what the drives' recycle folders hold
// (platform/files/RecycleBin.h), given back or removed for good.
//
//   zarnix-machine recycle list [DRIVE...] [--json]
//   zarnix-machine recycle restore PATH... [--json]
//   zarnix-machine recycle empty [DRIVE...] [--json]
//
// Without DRIVE every drive of the machine is looked at. PATH is the
// original path of an item ("D:\Docs\letter.txt"; the one deleted last
// when several were deleted from there) or the item's own path in the
// recycle folder, as `list` shows it.
#pragma once

#include <CLI/CLI.hpp>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/machine/HostDeviceUse.h"
#include "platform/machine/Machine.h"

namespace zarnix::platform {

struct RecycleWords {
  std::vector<std::string> targets;  // drives for list and empty, paths for restore
  bool json = false;
};

// Declares `recycle` and its three commands on app; their words land in w.
void DeclareRecycleCommand(CLI::App& app, RecycleWords& w);

// Runs the recycle command app parsed. 0 done, 1 failed (a drive that
// cannot be opened, no such item, something already at the original
// path), 2 bad arguments (not a drive letter, a letter the machine lacks).
int RunRecycleCommand(CLI::App& app, const RecycleWords& w, const Machine& machine, const HostDevicePaths& hostPaths,
                      std::ostream& out, std::ostream& err);

}  // namespace zarnix::platform
