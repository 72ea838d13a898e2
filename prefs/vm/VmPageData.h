// What the Virtual memory page is given and what it leaves for the
// opener (the virtual memory setup): the paging-file configuration in
// force, the one to install, and the sizes to optimize for.
#pragma once

#include <cstdint>
#include <string>

#include "system/vm/PagingTable.h"

namespace zarnix::prefs {

struct VmPageData {
  // In.
  system::vm::PagingTable PagingTableOut{};
  std::string PagingFileBase = "pagefile";  // "swapfile" on Windows 9x
  std::int32_t MinPagingMB = 32;
  std::int32_t RecommendedPagingMB = 256;
  std::string BootDir = "C:\\";
  // Out.
  system::vm::PagingTable PagingTableIn{};
  // Not 0 when the selected drive's custom-size paging file is to be
  // moved to the optimum position.
  std::int64_t NewPagingMB = 0;
  std::int64_t NewPagingMaxMB = 0;
  // The drive index the page left current (the selected row's).
  int CurrentDrive = -1;
  // "Set" stored values at least once.
  bool PagingChanged = false;
};

}  // namespace zarnix::prefs
