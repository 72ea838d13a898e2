#include "platform/host/DynData.h"

#include <cctype>
#include <charconv>

#include "platform/host/MemoryFigures.h"

namespace zarnix::platform::host {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

Result<CpuTimes> ParseProcStat(std::string_view text) {
  if (!text.starts_with("cpu ")) return Error::Invalid("/proc/stat does not begin with the cpu line");
  std::string_view line = text.substr(4, text.find('\n') - 4);
  // user nice system idle iowait irq softirq steal; guest time is already inside user.
  std::uint64_t f[8] = {};
  int count = 0;
  while (count < 8) {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty()) break;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), f[count]);
    if (ec != std::errc()) return Error::Invalid("/proc/stat has a cpu field that is not a number");
    line.remove_prefix(static_cast<std::size_t>(end - line.data()));
    ++count;
  }
  if (count < 4) return Error::Invalid("/proc/stat has fewer than four cpu fields");
  CpuTimes t;
  // Counters are far below 2^60 on any host; the sums cannot wrap.
  t.busy = f[0] + f[1] + f[2] + f[5] + f[6] + f[7];
  t.total = t.busy + f[3] + f[4];
  return t;
}

std::int32_t BusyPercent(const CpuTimes& before, const CpuTimes& after) {
  if (after.total <= before.total || after.busy < before.busy) return 0;
  const std::uint64_t total = after.total - before.total;
  const std::uint64_t busy = std::min(after.busy - before.busy, total);
  // round(100 * busy / total), halves to even
  const std::uint64_t scaled = busy * 200;
  std::uint64_t q = scaled / (2 * total);
  const std::uint64_t r = scaled % (2 * total);
  if (r > total || (r == total && (q % 2) == 1)) ++q;
  return static_cast<std::int32_t>(q);
}

DynDataRoot::DynDataRoot(std::function<Result<std::string>()> statSource) : source_(std::move(statSource)) {
  if (!source_) source_ = [] { return ReadProcText("/proc/stat"); };
}

std::optional<std::uint32_t> DynDataRoot::Read(std::string_view key, std::string_view valueName) {
  if (!SameName(valueName, "KERNEL\\CPUUsage")) return std::nullopt;
  if (SameName(key, "PerfStats\\StopStat")) {
    last_.reset();
    return 0;
  }
  const bool start = SameName(key, "PerfStats\\StartStat");
  if (!start && !SameName(key, "PerfStats\\StatData")) return std::nullopt;
  auto text = source_();
  if (!text.ok()) return std::nullopt;
  auto now = ParseProcStat(*text);
  if (!now.ok()) return std::nullopt;
  const std::optional<CpuTimes> before = last_;
  last_ = *now;
  if (start || !before) return 0;
  return static_cast<std::uint32_t>(BusyPercent(*before, *now));
}

}  // namespace zarnix::platform::host
