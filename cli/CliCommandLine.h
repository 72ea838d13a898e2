// zarnix-cli's command line: the subcommands, their options and help
// pages, parsed with CLI11 and dispatched to the commands.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zarnix::cli {

// The command line as RunCli parses it, standing alone, for what is made
// from the declaration without running a command (the bash completion).
std::unique_ptr<CLI::App> MakeCliCommandLine();

// Parses the command line (without the program name) and runs it; returns
// the exit status the help lists.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal);

}  // namespace zarnix::cli
