// Command lines of RunOnce and Run entries: which program they name and
// with what arguments, and whether that program is one of this project's
// (the program folder's Zarnix.exe or Dudozav.exe), which a start-up may
// run as the host's `zarnix` or `dudozav`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnix::platform {

struct StartupCommand {
  std::string program;             // "C:\Program Files\Zarnix\Zarnix.exe"
  std::vector<std::string> args;   // "^1C"
};

// Splits a command line the way Windows starts it: a quoted program path,
// or an unquoted one that ends at ".exe" (so "C:\Program Files\X.exe 0"
// keeps its blank) or else at the first blank; the rest is split at blanks,
// double quotes grouping. nullopt for an empty or unbalanced line.
std::optional<StartupCommand> SplitStartupCommand(std::string_view line);

enum class ProjectProgram { None, Zarnix, Sibling };

// The host executable's name for a project program ("zarnix", "dudozav").
const char* HostExecutableName(ProjectProgram program);

// longPathOf turns a Windows folder path into its long form (short names
// such as PROGRA~1 resolved through the drive); it may return the text
// unchanged when the folder cannot be looked up.
using LongPathLookup = std::function<std::string(const std::string& windowsFolder)>;

// Zarnix or Sibling when the program lies in the machine's program folder
// and is named Zarnix.exe or Dudozav.exe (any case, long or short names).
ProjectProgram ClassifyProgram(const std::string& program, const LongPathLookup& longPathOf);

bool EqualNoCase(std::string_view a, std::string_view b);

}  // namespace zarnix::platform
