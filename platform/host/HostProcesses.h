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

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every process whose executable can be read; the others cannot be named.
  virtual Result<std::vector<HostProcess>> List() = 0;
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
  Result<void> TerminateIfSame(const HostProcess& listed) override;
};

// The calling process's id and those of its ancestors, nearest first:
// the processes that must outlive what this process does to others.
std::vector<std::int64_t> OwnLineage();

}  // namespace zarnix::platform::host
