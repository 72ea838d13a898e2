// The host's processes, as the Open tasks view lists and ends them. A
// listed process carries its start time beside its id, so that ending it
// later can tell the process the user picked from a newer one that was
// given the same id after the first had ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace zarnix::platform::host {

struct HostProcess {
  std::int64_t id = 0;
  std::uint64_t startTicks = 0;  // clock ticks after boot (/proc/<id>/stat field 22)
  std::string exe;               // the executable's full path
  bool operator==(const HostProcess&) const = default;
};

// A process as a status view shows it to the user: its identity, the user
// who started it (the real user id, the one the kernel weighs when the
// process is signalled) and its command line.
struct ProcessDetails {
  HostProcess process;
  std::uint32_t userId = 0;
  std::string userName;     // the login name; the id's digits when it has none
  std::string commandLine;  // the arguments joined by spaces; empty when it has none
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every process whose executable can be read; the others cannot be named.
  virtual Result<std::vector<HostProcess>> List() = 0;
  // The same processes with their user and command line. A table that
  // cannot tell whose a process is answers ENOTSUP rather than guess.
  virtual Result<std::vector<ProcessDetails>> ListDetails();
  // Sends SIGTERM to listed.id only when that id still names the listed
  // process (same start time and executable), checked just before the
  // signal. ESRCH: the process has ended; ESTALE: the id now names another
  // process. Either way nothing is signalled.
  virtual Result<void> TerminateIfSame(const HostProcess& listed) = 0;
};

// The host's table, read through libproc2 under /proc.
class HostProcessTable final : public ProcessTable {
 public:
  Result<std::vector<HostProcess>> List() override;
  Result<std::vector<ProcessDetails>> ListDetails() override;
  Result<void> TerminateIfSame(const HostProcess& listed) override;
};

// The calling process's id and those of its ancestors, nearest first:
// the processes that must outlive what this process does to others.
std::vector<std::int64_t> OwnLineage();

// The real user id of the calling process: whose processes it may show.
std::uint32_t OwnUserId();

}  // namespace zarnix::platform::host
