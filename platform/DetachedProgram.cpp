#include "platform/DetachedProgram.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace zarnix::platform {

Result<void> StartDetachedProgram(const std::vector<std::string>& argv) {
  TRY(StartDetachedProcess(argv));
  return Ok();
}

Result<std::int64_t> StartDetachedProcess(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return Error::Invalid("no program to start");
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  raw.reserve(args.size() + 1);
  for (std::string& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // posix_spawnp searches $PATH only for a bare name; a path runs as given.
  const int rc = ::posix_spawnp(&pid, args[0].c_str(), nullptr, &attr, raw.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error::FromErrno(rc, args[0]);
  // Nobody waits for the program; a detached reaper keeps it from
  // lingering as a zombie once it ends.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<std::int64_t>(pid);
}

}  // namespace zarnix::platform
