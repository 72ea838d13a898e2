#include "platform/host/HostProcesses.h"

#include <libproc2/pids.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace zarnix::platform::host {

namespace {

enum pids_item kItems[] = {PIDS_ID_PID, PIDS_TICS_BEGAN, PIDS_EXE};
// The identity items first, in the same places, so FromStack reads both.
enum pids_item kDetailItems[] = {PIDS_ID_PID, PIDS_TICS_BEGAN, PIDS_EXE, PIDS_ID_RUID, PIDS_ID_RUSER, PIDS_CMDLINE_V};
constexpr int kPid = 0, kBegan = 1, kExe = 2, kRuid = 3, kRuser = 4, kCmdline = 5;
// A command line longer than any line of the list can show is cut here.
constexpr std::size_t kMaxCommandLine = 4096;
constexpr int kMaxArguments = 1024;

// libproc2 gives "-" or an empty text for an executable it cannot read
// (a kernel thread, another user's process); only absolute paths name one.
bool Readable(const char* exe) { return exe != nullptr && exe[0] == '/'; }

struct PidsInfo {
  pids_info* info = nullptr;
  ~PidsInfo() {
    if (info != nullptr) procps_pids_unref(&info);
  }
};

template <std::size_t N>
Result<void> Open(PidsInfo& p, enum pids_item (&items)[N]) {
  const int rc = procps_pids_new(&p.info, items, static_cast<int>(N));
  if (rc < 0) return Error::FromErrno(-rc, "cannot read the process table");
  return Ok();
}

HostProcess FromStack(pids_stack* stack) {
  HostProcess p;
  p.id = PIDS_VAL(kPid, s_int, stack, nullptr);
  p.startTicks = PIDS_VAL(kBegan, ull_int, stack, nullptr);
  const char* exe = PIDS_VAL(kExe, str, stack, nullptr);
  if (Readable(exe)) p.exe = exe;
  return p;
}

std::string JoinArguments(char** argv) {
  std::string out;
  for (int i = 0; argv != nullptr && argv[i] != nullptr && i < kMaxArguments; ++i) {
    if (i > 0) out += ' ';
    out += argv[i];
    if (out.size() >= kMaxCommandLine) {
      out.resize(kMaxCommandLine);
      break;
    }
  }
  return out;
}

// The process behind id as it is now; ESRCH when there is none.
Result<HostProcess> Current(std::int64_t id) {
  if (id <= 0 || id > 0x3FFFFFFF) return Error::WithCode(ESRCH, "no process " + std::to_string(id));
  PidsInfo p;
  TRY(Open(p, kItems));
  unsigned pid = static_cast<unsigned>(id);
  pids_fetch* fetched = procps_pids_select(p.info, &pid, 1, PIDS_SELECT_PID);
  if (fetched == nullptr || fetched->counts == nullptr || fetched->counts->total < 1) {
    return Error::WithCode(ESRCH, "no process " + std::to_string(id));
  }
  return FromStack(fetched->stacks[0]);
}

// A descriptor that pins the process: a signal sent through it can never
// reach a process that reused the id after this one ended.
class PidFd {
 public:
  explicit PidFd(std::int64_t id) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0))) {
    if (fd_ < 0) error_ = errno;
  }
  ~PidFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  PidFd(const PidFd&) = delete;
  PidFd& operator=(const PidFd&) = delete;
  int Error() const { return error_; }
  int Signal(int sig) const { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd_, sig, nullptr, 0)); }

 private:
  int fd_;
  int error_ = 0;
};

// A process's parent, from /proc/<id>/stat ("id (name) state parent ...",
// the name may hold anything, so the fields are read after its last ")");
// 0 when it cannot be read.
std::int64_t ParentOf(std::int64_t id) {
  std::ifstream in("/proc/" + std::to_string(id) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return 0;
  std::istringstream fields(text.substr(nameEnd + 1));
  std::string state;
  std::int64_t parent = 0;
  fields >> state >> parent;
  return fields ? parent : 0;
}

}  // namespace

std::vector<std::int64_t> OwnLineage() {
  std::vector<std::int64_t> lineage = {::getpid()};
  // The bound and the repeat check keep a table read while it changes
  // from making the walk endless.
  for (std::int64_t id = ::getppid(); id > 0 && lineage.size() < 4096; id = ParentOf(id)) {
    if (std::find(lineage.begin(), lineage.end(), id) != lineage.end()) break;
    lineage.push_back(id);
  }
  return lineage;
}

Result<std::vector<HostProcess>> HostProcessTable::List() {
  PidsInfo p;
  TRY(Open(p, kItems));
  std::vector<HostProcess> out;
  // One pass over /proc; the bound only guards against a table that never ends.
  for (int n = 0; n < 1 << 22; ++n) {
    pids_stack* stack = procps_pids_get(p.info, PIDS_FETCH_TASKS_ONLY);
    if (stack == nullptr) break;
    HostProcess h = FromStack(stack);
    if (!h.exe.empty()) out.push_back(std::move(h));
  }
  return out;
}

Result<std::vector<ProcessDetails>> ProcessTable::ListDetails() {
  return Error::WithCode(ENOTSUP, "this process table does not name users");
}

std::uint32_t OwnUserId() { return static_cast<std::uint32_t>(::getuid()); }

Result<std::vector<ProcessDetails>> HostProcessTable::ListDetails() {
  PidsInfo p;
  TRY(Open(p, kDetailItems));
  std::vector<ProcessDetails> out;
  for (int n = 0; n < 1 << 22; ++n) {
    pids_stack* stack = procps_pids_get(p.info, PIDS_FETCH_TASKS_ONLY);
    if (stack == nullptr) break;
    ProcessDetails d;
    d.process = FromStack(stack);
    if (d.process.exe.empty()) continue;
    d.userId = PIDS_VAL(kRuid, u_int, stack, nullptr);
    const char* user = PIDS_VAL(kRuser, str, stack, nullptr);
    d.userName = user != nullptr && user[0] != '\0' ? user : std::to_string(d.userId);
    d.commandLine = JoinArguments(PIDS_VAL(kCmdline, strv, stack, nullptr));
    out.push_back(std::move(d));
  }
  return out;
}

Result<void> HostProcessTable::TerminateIfSame(const HostProcess& listed) {
  const std::string what = "process " + std::to_string(listed.id);
  PidFd pinned(listed.id);
  if (pinned.Error() == ESRCH) return Error::WithCode(ESRCH, what + " has ended");
  // The identity is read after the descriptor pins the id, so what is
  // compared is the process the signal will reach.
  const HostProcess now = TRY(Current(listed.id));
  if (now.startTicks != listed.startTicks || now.exe != listed.exe || listed.exe.empty()) {
    return Error::WithCode(ESTALE, what + " is no longer " + listed.exe);
  }
  int rc = 0;
  if (pinned.Error() == 0) {
    rc = pinned.Signal(SIGTERM);
  } else if (pinned.Error() == ENOSYS) {
    rc = ::kill(static_cast<pid_t>(listed.id), SIGTERM);  // kernels before 5.3
  } else {
    return Error::FromErrno(pinned.Error(), "cannot open " + what);
  }
  if (rc != 0) return Error::FromErrno(errno, "cannot end " + what);
  return Ok();
}

}  // namespace zarnix::platform::host
