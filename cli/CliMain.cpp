// zarnix-cli: the command-line front end.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/CliCommandLine.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return zarnix::cli::RunCli(args, std::cout, std::cerr, isatty(STDERR_FILENO) != 0);
}
