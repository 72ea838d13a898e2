// The dynamic-data registry root of Windows 9x (performance statistics),
// computed from the host. Only the processor figure is kept:
// "PerfStats\StartStat" with "KERNEL\CPUUsage" takes a first reading of
// /proc/stat, every "PerfStats\StatData" read gives the busy percentage
// since the reading before and takes a new one, "PerfStats\StopStat" ends
// the statistics. Any other key or value does not exist.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace zarnix::platform::host {

struct CpuTimes {
  std::uint64_t busy = 0;   // user + nice + system + irq + softirq + steal
  std::uint64_t total = 0;  // busy + idle + iowait
};

// The first "cpu " line of /proc/stat text; EINVAL when there is none.
Result<CpuTimes> ParseProcStat(std::string_view text);

// Busy share between two readings in whole percent (halves round to even),
// 0 when no time passed or the counters went back.
std::int32_t BusyPercent(const CpuTimes& before, const CpuTimes& after);

class DynDataRoot {
 public:
  // statSource gives /proc/stat text (the host's unless a test hands another).
  explicit DynDataRoot(std::function<Result<std::string>()> statSource = {});
  // The 4-byte value, or nullopt when the key or value does not exist or
  // the source cannot be read. Names compare without regard to case.
  std::optional<std::uint32_t> Read(std::string_view key, std::string_view valueName);

 private:
  std::function<Result<std::string>()> source_;
  std::optional<CpuTimes> last_;
};

}  // namespace zarnix::platform::host
