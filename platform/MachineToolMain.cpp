#include <iostream>
#include <string>
#include <vector>

#include "platform/MachineTool.h"

int main(int argc, char** argv) {
  using namespace zarnix::platform;
  std::vector<std::string> args(argv + 1, argv + argc);
  MachineToolContext context;
  context.location = MachineLocationInputs::FromEnvironment(std::nullopt);
  // `boot --run` starts the zarnix and dudozav installed next to this tool.
  context.programFolder = OwnExecutableFolder();
  // INTEGRATION HOOK: `init --default` calls context.createDefaultDrives.
  // Set it here to the default-machine builder once that is part of the
  // build; until then the tool reports "default drives not available".
  return RunMachineTool(args, std::cout, std::cerr, context);
}
