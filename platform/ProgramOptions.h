// What every command-line program of the toolbox shares: the project's
// version for --version, the one --machine DIR option, the exit codes shown
// at the foot of each help page, and one way of reporting a bad command
// line ("program: what is wrong" on the error stream, exit status 2).
//
// The programs declare their own options and subcommands with CLI11; this
// header keeps the conventions in one place so the three read alike.
#pragma once

#include <CLI/CLI.hpp>

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/ProgramVersion.h"

namespace zarnix::platform {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Gives the app --version and a help footer: `footer` (the exit codes and
// anything else the program wants said under every help page). Each
// subcommand inherits the footer and hands options it does not know to
// its parent, so shared options may follow the subcommand's name.
void SetUpProgram(CLI::App& app, const std::string& footer);

// Adds the shared --machine DIR (also --machine=DIR).
void AddMachineOption(CLI::App& app, std::optional<std::string>& machine);

// Parses args (without the program name). Returns nullopt when the program
// should go on; otherwise the exit status: 0 after printing help or the
// version on `out`, 2 after writing "<program>: <problem>" and a pointer
// to --help on `err`.
std::optional<int> ParseProgramArguments(CLI::App& app, const std::vector<std::string>& args, std::ostream& out,
                                         std::ostream& err);

// True when `name` is one of the app's subcommands (or an alias of one).
bool IsSubcommand(CLI::App& app, const std::string& name);

// "<program>: <message>" on the error stream, the one error style.
void ReportError(std::ostream& err, const std::string& program, const std::string& message);

}  // namespace zarnix::platform
