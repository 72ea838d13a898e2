#include <iostream>
#include <string>
#include <vector>

#include "platform/MachineTool.h"
#include "platform/defaultmachine/DefaultMachine.h"

int main(int argc, char** argv) {
  using namespace zarnix::platform;
  std::vector<std::string> args(argv + 1, argv + argc);
  MachineToolContext context;
  context.location = MachineLocationInputs::FromEnvironment(std::nullopt);
  // `boot --run` starts the zarnix and dudozav installed next to this tool.
  context.programFolder = OwnExecutableFolder();
  // `init --default` adds the sample A:, D: and E: images.
  context.createDefaultDrives = DefaultDrivesInstaller();
  return RunMachineTool(args, std::cout, std::cerr, context);
}
