// Lowering the program's own priority, in a child process so the test
// runner keeps its own.
#include "platform/ProcessPriority.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zarnix::platform {
namespace {

// The child's niceness after it starts at `start` and lowers itself (255:
// the call failed).
int NiceAfterLowering(int start) {
  const pid_t child = fork();
  if (child == 0) {
    setpriority(PRIO_PROCESS, 0, start);
    if (!LowerOwnPriority()) _exit(255);
    _exit(getpriority(PRIO_PROCESS, 0));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessPriority, LowersToBelowNormalAndNeverRaises) {
  const int base = getpriority(PRIO_PROCESS, 0);
  if (base > 10) GTEST_SKIP() << "the test runs below the below-normal level already";
  EXPECT_EQ(NiceAfterLowering(base), 10);
  EXPECT_EQ(NiceAfterLowering(15), 15);  // already lower: left as it is
}

}  // namespace
}  // namespace zarnix::platform
