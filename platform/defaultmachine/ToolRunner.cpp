#include "platform/defaultmachine/ToolRunner.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarnix::platform {

ToolResult RunTool(const std::vector<std::string>& argv, std::size_t maxOutput) {
  ToolResult result;
  if (argv.empty()) return result;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return result;
  }
  if (pid == 0) {
    int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, 0);
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  char buf[4096];
  while (true) {
    ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (result.output.size() < maxOutput) {
      result.output.append(buf, std::min(static_cast<std::size_t>(n), maxOutput - result.output.size()));
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

std::string ToolNotStartedText(const std::string& tool) {
  static constexpr std::pair<const char*, const char*> kPackages[] = {
      {"fsck.fat", "dosfstools"}, {"mkfs.fat", "dosfstools"}, {"ntfsfix", "ntfs-3g"},
      {"mkntfs", "ntfs-3g"},      {"qemu-nbd", "qemu-utils"}, {"qemu-img", "qemu-utils"},
  };
  for (const auto& [name, package] : kPackages) {
    if (tool == name) {
      return tool + " could not be run; it comes with the package " + package + " (apt-get install " + package + ")";
    }
  }
  return tool + " could not be run; is it installed?";
}

}  // namespace zarnix::platform
