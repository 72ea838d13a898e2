// zarnix-machine run in the test's own process, on a machine in a scratch
// folder of a host with no block devices and nothing mounted.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MachineTestSupport.h"
#include "platform/MachineTool.h"

namespace zarnix::platform::testing {

struct MachineToolResult {
  int code;
  std::string out;
  std::string err;
};

class MachineToolFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    context_.hostPaths.mountInfo = tmp_ / "mountinfo";
    context_.hostPaths.sysBlock = tmp_ / "sys-block";
    context_.hostPaths.sysDevBlock = tmp_ / "sys-dev-block";
    fs::create_directories(context_.hostPaths.sysBlock);
    std::ofstream(context_.hostPaths.mountInfo) << "";
    context_.location.envMachine = (tmp_ / "m").string();
  }

  MachineToolResult Tool(std::vector<std::string> args) {
    std::ostringstream out, err;
    int code = RunMachineTool(args, out, err, context_);
    return {code, out.str(), err.str()};
  }

  TempDir tmp_;
  MachineToolContext context_;
};

}  // namespace zarnix::platform::testing
