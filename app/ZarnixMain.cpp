// The window program. Its options are --machine DIR, --help and
// --version; every other word is the Windows command line ("0", "1", "2",
// "-", "^..", or a list of drive letters). It has no test or picture
// modes: those are the developer program zarnix-scripted's.
#include <iostream>
#include <string>
#include <vector>

#include "app/WindowProgram.h"
#include "platform/ProgramOptions.h"

int main(int argc, char** argv) {
  CLI::App cli("The Zarnix window program: defragment and look after the drives of a machine.", "zarnix");
  zarnix::app::WindowStart start;
  zarnix::app::DeclareWindowOptions(cli, start);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const auto answered = zarnix::platform::ParseProgramArguments(cli, args, std::cout, std::cerr)) return *answered;
  return zarnix::app::RunWindowProgram(argv[0], start, {});
}
