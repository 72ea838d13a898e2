#include "platform/boot/HostProgram.h"

#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>

namespace zarnix::platform {

ProgramOutcome RunHostProgram(const std::vector<std::string>& argv) { return RunHostProgramWithStart(argv, {}); }

ProgramOutcome RunHostProgramWithStart(const std::vector<std::string>& argv,
                                       const std::function<void(int pid)>& onStarted) {
  ProgramOutcome r;
  if (argv.empty()) {
    r.error = "no program";
    return r;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // What we printed so far must come before the child's output.
  std::cout.flush();
  std::fflush(nullptr);
  // A pipe closed on exec tells the parent whether exec succeeded.
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
    r.error = std::string("pipe: ") + std::strerror(errno);
    return r;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    r.error = std::string("fork: ") + std::strerror(errno);
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    return r;
  }
  if (pid == 0) {
    ::close(status_pipe[0]);
    ::execv(args[0], args.data());
    const int err = errno;
    ssize_t ignored = ::write(status_pipe[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::close(status_pipe[1]);
  int execErr = 0;
  ssize_t got;
  do {
    got = ::read(status_pipe[0], &execErr, sizeof execErr);
  } while (got < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  if (got == 0 && onStarted) onStarted(static_cast<int>(pid));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  if (got == static_cast<ssize_t>(sizeof execErr)) {
    r.error = argv[0] + ": " + std::strerror(execErr);
    return r;
  }
  r.started = true;
  if (WIFEXITED(status)) {
    r.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.error = std::string("ended by signal ") + std::to_string(WTERMSIG(status));
  }
  return r;
}

std::filesystem::path OwnExecutableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

}  // namespace zarnix::platform
