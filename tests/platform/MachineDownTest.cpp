// The machine going down ends its own programs only. Every process here is
// one this test started: a chain (a program and the program it started,
// which asks for the restart) whose members are recorded as the machine's,
// another recorded program, a detached one started the machine's way, and
// an unrecorded child standing for the host's own programs.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "platform/boot/MachineDown.h"
#include "platform/machine/MachinePrograms.h"
#include "tests/platform/BootTestSupport.h"

namespace zarnix::platform {
namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// A child of this test that waits to be ended; killed at the end of the
// test whatever happened, and never outliving the test process.
class Child {
 public:
  Child() : pid_(::fork()) {
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) ::pause();
    }
  }
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ <= 0 || Ended()) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t Pid() const { return pid_; }
  bool Ended() {
    if (!reaped_) reaped_ = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
    return reaped_;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

// Reads exactly size bytes; false at the end of the pipe or after 10 s, so
// a chain member that died makes the test fail instead of waiting.
bool ReadAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10'000) != 1) return false;
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A program that started another one; the inner one, told to, takes the
// machine down and reports how many programs it asked to end.
struct Chain {
  std::unique_ptr<Child> outer;
  pid_t inner = 0;
  int go[2] = {-1, -1};
  int result[2] = {-1, -1};

  explicit Chain(const Machine& machine) {
    if (::pipe(go) != 0 || ::pipe(result) != 0) return;
    const pid_t outerPid = ::fork();
    if (outerPid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(go[1]);
      ::close(result[0]);
      const pid_t innerPid = ::fork();
      if (innerPid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        char c = 0;
        if (!ReadAll(go[0], &c, 1)) ::_exit(2);
        host::HostProcessTable processes;
        const Result<int> down = TakeMachineDown(machine, RestartKind::Restart, processes);
        const int ended = down.ok() ? down.value() : -1;
        if (::write(result[1], &ended, sizeof ended) != sizeof ended) ::_exit(2);
        for (;;) ::pause();
      }
      if (::write(result[1], &innerPid, sizeof innerPid) != sizeof innerPid) ::_exit(2);
      for (;;) ::pause();
    }
    outer = std::make_unique<Child>(outerPid);
    // Only the chain writes results and reads the go-ahead: once it is
    // gone, a read here ends instead of waiting for ever.
    ::close(go[0]);
    ::close(result[1]);
    go[0] = result[1] = -1;
    if (!ReadAll(result[0], &inner, sizeof inner)) inner = 0;
  }
  ~Chain() {
    // The inner program dies with the outer one.
    outer.reset();
    for (int fd : {go[0], go[1], result[0], result[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  int TakeDown() {
    const char c = 1;
    int ended = -2;
    if (::write(go[1], &c, 1) != 1 || !ReadAll(result[0], &ended, sizeof ended)) return -2;
    return ended;
  }
};

TEST(MachineDown, EndsTheMachinesOtherProgramsButNotTheCallerNorWhatStartedIt) {
  testing::BootMachineFixture f;
  host::HostProcessTable table;
  MachinePrograms programs(MachinePrograms::FileIn(f.Machine().StateFolder()), table);

  Chain chain(f.Machine());
  ASSERT_TRUE(chain.outer && chain.inner > 0);
  Child other;
  Child hostOwn;  // never recorded
  for (const pid_t pid : {chain.outer->Pid(), chain.inner, other.Pid()}) {
    ASSERT_TRUE(programs.Record(pid).ok()) << pid;
  }
  const Result<host::HostProcess> detached = StartMachineProgram(programs, {"/bin/sleep", "60"});
  ASSERT_TRUE(detached.ok()) << detached.error().message;
  const auto detachedPid = static_cast<pid_t>(detached.value().id);

  EXPECT_EQ(chain.TakeDown(), 2);
  EXPECT_TRUE(WaitFor([&] { return other.Ended(); }));
  EXPECT_TRUE(WaitFor([&] { return !Alive(detachedPid); }));
  EXPECT_TRUE(Alive(chain.inner));
  EXPECT_FALSE(chain.outer->Ended());
  EXPECT_FALSE(hostOwn.Ended());
  const PendingRestart request = ReadRestartRequest(f.Machine());
  EXPECT_TRUE(request.present && request.kind == RestartKind::Restart) << request.text;
}

TEST(MachineDown, NothingEndsWhenTheRequestCannotBeRecorded) {
  testing::BootMachineFixture f;
  host::HostProcessTable table;
  MachinePrograms programs(MachinePrograms::FileIn(f.Machine().StateFolder()), table);
  Child other;
  ASSERT_TRUE(programs.Record(other.Pid()).ok());
  // A folder where the request file belongs: it cannot be replaced.
  std::filesystem::create_directories(f.Machine().StateFolder() / kRestartRequestFile / "x");

  const Result<int> down = TakeMachineDown(f.Machine(), RestartKind::ShutDown, table);
  EXPECT_FALSE(down.ok());
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(other.Ended());
}

}  // namespace
}  // namespace zarnix::platform
