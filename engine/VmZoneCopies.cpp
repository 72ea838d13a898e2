#include "engine/VmZoneCopies.h"

#include <algorithm>

#include "engine/VmZone.h"
#include "engine/VolumePass.h"
#include "engine/IndexCast.h"

namespace zarnix::engine {
namespace {

bool HeldInPlace(std::uint32_t flags) {
  if (IsPagingFileFlags(flags)) return false;
  return (flags & Unmovable) != 0 && (flags & (Folder | BootFile)) == 0;
}

}  // namespace

std::vector<std::int32_t> FilesToCopyAtStartup(DefragContext& ctx) {
  EngineState& s = ctx.s;
  std::vector<std::int32_t> found;
  const std::int64_t zoneStart = 2;
  const std::int64_t zoneEnd = zoneStart + (s.Vm.NewPagingMB + kZoneCopiesExtraMB + 2) * ClustersPerMB(s);
  RunList runs;
  for (std::int32_t i = 1; i <= s.FileTableCount && AsIndex(i) < s.FileTable.size(); ++i) {
    const FileEntry& e = s.FileTable[AsIndex(i)];
    if (e.FirstCluster == 0 || !HeldInPlace(e.Flags)) continue;
    if (!ctx.backend.ReadRuns(i, runs)) continue;
    for (std::size_t r = 0; r < runs.Count(); ++r) {
      const std::int64_t a = runs.Starts[r], n = runs.Lengths[r];
      if (n > 0 && a < zoneEnd && a + n > zoneStart) {
        found.push_back(i);
        break;
      }
    }
  }
  return found;
}

bool CopyZoneFilesAtStartup(DefragContext& ctx) {
  EngineState& s = ctx.s;
  s.Vm.ZoneCopies.clear();
  const std::vector<std::int32_t> files = FilesToCopyAtStartup(ctx);
  if (files.empty()) return false;
  // The zone is cleared with room to spare, so the copies the start-up
  // makes find free space without landing in it.
  ctx.zone.ZoneExtraMB = kZoneCopiesExtraMB;
  PagingPass(ctx);
  // The new paging file holds the margin too until the start-up: the
  // copies take the first free clusters, and the margin is where the next
  // stage's zone (with its own smaller margin) would otherwise meet them
  // and have to slide past files held in place again.
  if (!s.Errors.CancelRequested) PlaceZone(ctx, true, false);
  ctx.zone.ZoneExtraMB = 0;
  if (s.Errors.CancelRequested) return false;
  for (const std::int32_t i : files) s.Vm.ZoneCopies.push_back(FilePathOf(s, i));
  return true;
}

}  // namespace zarnix::engine
