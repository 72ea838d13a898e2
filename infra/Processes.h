// Starting, listing and ending programs. Programs are always started from
// an argument vector, never through a shell, so no text handed in can
// change what runs beyond naming the program and its arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infra/Infra.h"

namespace zarnix {

struct ProcessEntry {
  std::int64_t Id = 0;
  std::string ExePath;  // the executable's full path
};

// What a ShellExecuteEx request carries.
struct ShellRequest {
  std::string Verb;        // "open", "properties", ... (empty = the default verb)
  std::string File;
  std::string Parameters;
  std::string Directory;
  std::uint32_t Mask = 0;  // 0x0C: show the file's property sheet
};

// A resolved shortcut (.LNK): what it runs, with which arguments, where.
struct ShortcutTarget {
  std::string Target;
  std::string Arguments;
  std::string Folder;
};

class ProcessService {
 public:
  virtual ~ProcessService() = default;
  virtual std::vector<ProcessEntry> Snapshot() = 0;
  virtual bool Terminate(std::int64_t id) = 0;
  // Starts argv[0] (a program name or path as the program knows it) with the
  // remaining arguments; does not wait.
  virtual bool Start(const std::vector<std::string>& argv) = 0;
  virtual bool ShellExecute(const ShellRequest& request) = 0;
  // The sibling library's shortcut reader; nullopt when it cannot be read.
  virtual std::optional<ShortcutTarget> ResolveShortcut(const std::string& path) {
    (void)path;
    return std::nullopt;
  }
};

inline constexpr std::uint32_t kSeeMaskInvokeIdList = 0x0C;

// Splits a command line the way the system's argument parser does:
// blanks separate, double quotes group, \" is a literal quote.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Starts a program from a command line; does not wait and ignores failure
// as the callers expect (the result says whether it started).
bool RunProgram(Infra& infra, const std::string& commandLine);

// ShellExecuteEx with the verbs "open" (a ".LNK" is resolved first),
// "openwith" (the Open With dialog) and "properties"; other verbs pass
// through. An unresolvable shortcut shows "Missing shortcut" when
// reportMissing is set.
bool ShellRun(Infra& infra, const std::string& verb, const std::string& file,
              bool reportMissing);

bool KillProcess(Infra& infra, std::int64_t id);
// Ends the first running process whose executable's file name (the last
// path component, compared without regard to case) equals exeName.
bool KillProcessByName(Infra& infra, const std::string& exeName);
// Windows 9x only: ends the state manager.
void StopStateManager(Infra& infra);

}  // namespace zarnix
