// zarnix-bash-completion PROGRAM FILE: writes the bash completion script of
// zarnix-cli, zarnix-machine or dudozav, made from the command line the
// program itself parses. A build step of the package; never installed.
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "cli/CliCommandLine.h"
#include "platform/BashCompletion.h"
#include "platform/MachineTool.h"
#include "platform/ProgramOptions.h"
#include "sibling/Sibling.h"

namespace {

std::unique_ptr<CLI::App> CommandLineOf(const std::string& program) {
  if (program == "zarnix-cli") return zarnix::cli::MakeCliCommandLine();
  if (program == "zarnix-machine") return zarnix::platform::MakeMachineToolCommandLine();
  if (program == "dudozav") return zarnix::sibling::MakeSiblingCommandLine();
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zarnix::platform;
  constexpr const char* kProgram = "zarnix-bash-completion";
  if (argc != 3) {
    ReportError(std::cerr, kProgram, "usage: zarnix-bash-completion zarnix-cli|zarnix-machine|dudozav FILE");
    return kExitUsage;
  }
  const std::unique_ptr<CLI::App> app = CommandLineOf(argv[1]);
  if (!app) {
    ReportError(std::cerr, kProgram, std::string("no command line known for \"") + argv[1] + "\"");
    return kExitUsage;
  }
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << BashCompletionScript(*app);
  file.close();
  if (!file) {
    ReportError(std::cerr, kProgram, std::string("cannot write ") + argv[2]);
    return kExitFailed;
  }
  return kExitOk;
}
