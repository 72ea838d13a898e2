// The texts of the Memory usage panel, all from one /proc/meminfo reading.
// The machine stands for a PC with its own installed memory; the host's
// free memory, swap and cache are real but are not the machine's, so every
// host figure says so in its label.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/MemoryFigures.h"

namespace zarnix::tools {

struct MemoryLabels {
  bool drawn = false;    // false when the total is unknown: nothing is shown
  int usedPercent = 0;   // the gauge
  std::string freePercent;      // Label1(0)
  std::string totalPhysical;    // Label1(1)
  std::string freePhysical;     // Label1(2)
  std::string pagingMaximum;    // Label1(3)
  std::string pagingCurrent;    // Label1(4)
  std::string fileCache;        // Label1(12)
};

// Bytes as megabytes with one decimal and thousands separators: "1,234.5 MB".
std::string FormatMegabytes(std::uint64_t bytes);

// pagingWord: "pagefile" on the NT family, "swapfile" on Windows 9x.
// machineMemoryMb: the machine's installed memory, shown as its total;
// 0 when not known, and the total shown is then the host's, labelled so.
MemoryLabels MakeMemoryLabels(const platform::host::MemoryFigures& m, const std::string& pagingWord,
                              std::uint32_t machineMemoryMb);

}  // namespace zarnix::tools
