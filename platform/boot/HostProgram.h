// Starting the project's own host executables (`zarnix`, `dudozav`) from
// an argument vector: fork and exec, never a shell, so nothing in a command
// line read from the machine's registry can change what runs. The child
// shares our standard output, so an unattended run can be followed live.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zarnix::platform {

struct ProgramOutcome {
  bool started = false;
  int exitCode = -1;  // -1 when killed by a signal
  std::string error;  // why it did not start, or which signal ended it
};

// argv[0] is the executable's full path. Waits for the program to end.
using ProgramRunner = std::function<ProgramOutcome(const std::vector<std::string>& argv)>;

ProgramOutcome RunHostProgram(const std::vector<std::string>& argv);
// The same; onStarted learns the program's process id once it runs (its
// executable is loaded), before the wait for its end.
ProgramOutcome RunHostProgramWithStart(const std::vector<std::string>& argv,
                                       const std::function<void(int pid)>& onStarted);

// The folder of the running executable (/proc/self/exe), where the other
// executables of the project are installed; empty when it cannot be told.
std::filesystem::path OwnExecutableFolder();

}  // namespace zarnix::platform
