#include <iostream>
#include <string>
#include <vector>

#include "sibling/Sibling.h"

int main(int argc, char** argv) {
  using namespace zarnix;
  std::vector<std::string> args(argv + 1, argv + argc);
  sibling::SiblingContext context;
  context.location = platform::MachineLocationInputs::FromEnvironment(std::nullopt);
  // The schedule check starts the zarnix installed next to this executable.
  context.programFolder = platform::OwnExecutableFolder().string();
  return sibling::RunSibling(args, std::cout, std::cerr, context);
}
