#include "engine/VmHeldOpen.h"

#include <algorithm>

namespace zarnix::engine {
namespace {

bool HeldOpen(std::uint32_t flags) {
  if (IsPagingFileFlags(flags) || (flags & (Folder | BootFile)) != 0) return false;
  return (flags & (OpenFile | Unmovable)) != 0;
}

}  // namespace

bool AnyFileHeldOpenBelow(const EngineState& s, std::int64_t zoneEnd, const RunsOfFile& runsOf) {
  RunList runs;
  const std::int32_t last = std::min<std::int32_t>(s.FileTableCount, static_cast<std::int32_t>(s.FileTable.size()) - 1);
  for (std::int32_t i = 1; i <= last; ++i) {
    const FileEntry& e = s.FileTable[static_cast<std::size_t>(i)];
    if (e.FirstCluster == 0 || !HeldOpen(e.Flags)) continue;
    runs.Clear();
    if (!runsOf(i, runs)) continue;
    for (std::size_t r = 0; r < runs.Count(); ++r) {
      if (runs.Lengths[r] > 0 && runs.Starts[r] < zoneEnd) return true;
    }
  }
  return false;
}

}  // namespace zarnix::engine
