#include "platform/ProcessPriority.h"

#include <sys/resource.h>

#include <cerrno>

namespace zarnix::platform {
namespace {

// Below normal: clearly behind ordinary work, ahead of idle-only tasks.
constexpr int kBelowNormalNice = 10;

}  // namespace

Result<void> LowerOwnPriority() {
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, 0);
  if (current == -1 && errno != 0) return Error::FromErrno(errno, "reading the program's priority");
  if (current >= kBelowNormalNice) return {};
  if (setpriority(PRIO_PROCESS, 0, kBelowNormalNice) != 0) {
    return Error::FromErrno(errno, "lowering the program's priority");
  }
  return {};
}

}  // namespace zarnix::platform
