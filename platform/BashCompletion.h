// A bash completion script made from a program's CLI11 declaration, so the
// words it offers are the ones the program parses: its commands (and their
// aliases), each command's options, and for an option that takes a value
// the values it accepts (the members of an IsMember check), folders for a
// DIR, file names for a FILE or PATH and for positional arguments.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace zarnix::platform {

// The script for `app` (named by app.get_name()): a function and the
// `complete -F` line that binds it to the program's name.
std::string BashCompletionScript(const CLI::App& app);

}  // namespace zarnix::platform
