#include "tools/status/MemoryLabels.h"

#include <algorithm>

namespace zarnix::tools {

std::string FormatMegabytes(std::uint64_t bytes) {
  // Tenths of a megabyte, halves rounded up; 128-bit so no host size can overflow.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(bytes) * 10 + 524288;
  const std::uint64_t tenths = static_cast<std::uint64_t>(scaled / 1048576);
  std::string whole = std::to_string(tenths / 10);
  for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3) whole.insert(static_cast<std::size_t>(at), ",");
  whole.append(".");
  whole.append(std::to_string(tenths % 10));
  whole.append(" MB");
  return whole;
}

namespace {

// "name:  12.3 MB", the name marked when the figure is the host's.
std::string Figure(std::string name, bool hostFigure, std::uint64_t bytes) {
  if (hostFigure) name.append(" (host)");
  name.append(":  ");
  name.append(FormatMegabytes(bytes));
  return name;
}

}  // namespace

MemoryLabels MakeMemoryLabels(const platform::host::MemoryFigures& m, const std::string& pagingWord,
                              std::uint32_t machineMemoryMb) {
  MemoryLabels l;
  if (m.totalBytes == 0) return l;
  l.drawn = true;
  const std::uint64_t available = std::min(m.availableBytes, m.totalBytes);
  const std::uint64_t used = m.totalBytes - available;
  // round(100 * used / total), halves to even
  const unsigned __int128 scaled = static_cast<unsigned __int128>(used) * 200;
  const unsigned __int128 twice = static_cast<unsigned __int128>(m.totalBytes) * 2;
  std::uint64_t q = static_cast<std::uint64_t>(scaled / twice);
  const unsigned __int128 r = scaled % twice;
  if (r > m.totalBytes || (r == m.totalBytes && (q % 2) == 1)) ++q;
  l.usedPercent = static_cast<int>(q);
  const std::uint64_t swapFree = std::min(m.swapFreeBytes, m.swapTotalBytes);
  l.freePercent = std::to_string(100 - l.usedPercent);
  l.freePercent.append("% free (host)");
  l.totalPhysical = machineMemoryMb > 0
                        ? Figure("Total physical memory", false, std::uint64_t{machineMemoryMb} * 1048576)
                        : Figure("Total physical memory", true, m.totalBytes);
  l.freePhysical = Figure("Free physical memory", true, available);
  l.pagingMaximum = Figure("Maximum " + pagingWord + " size", true, m.swapTotalBytes);
  l.pagingCurrent = Figure("Current " + pagingWord + " use", true, m.swapTotalBytes - swapFree);
  l.fileCache = Figure("Current file cache size", true, m.cacheBytes);
  return l;
}

}  // namespace zarnix::tools
