/*
 * Lets the virtual memory zone code work on files in the root folder of a FAT volume: find one by
 * name, empty it, or give it free clusters from a given cluster on. FatVmZoneHost keeps the engine
 * state s_ and the mover_, and it changes the disk only through mover_. After each change it
 * brings the map and the free-space segments in line with the FAT. AllocateRange picks its
 * clusters from the current free segments, so these must match the FAT; RefreshFreeSpace rebuilds
 * them from it.
 */
#include "fat/FatVmZone.h"

#include <algorithm>

#include "engine/FreeSegments.h"
#include "engine/MapModel.h"
#include "engine/IndexCast.h"
#include "fat/FatChainFree.h"

namespace zarnix::fat {
namespace {

using engine::AsIndex;

bool SameName(const std::string& a, const std::string& b) {
  // The four-iterator form of std::equal means names of different lengths never match; matching
  // letters are compared after std::toupper.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::int32_t FatVmZoneHost::RootEntry(const std::string& name) const {
  // Index 0 is skipped. Only entries directly in the root that are not folders count, and the
  // first match wins; 0 means there is none.
  for (std::int32_t i = 1; i <= s_.FileTableCount && AsIndex(i) < s_.FileTable.size() && AsIndex(i) < s_.FileNames.size(); ++i) {
    const engine::FileEntry& e = s_.FileTable[AsIndex(i)];
    if (engine::ParentFolderOf(e.Flags) == 0 && (e.Flags & engine::Folder) == 0 && SameName(s_.FileNames[AsIndex(i)], name)) {
      return i;
    }
  }
  return 0;
}

bool FatVmZoneHost::EmptyFile(const std::string& name) {
  const std::int32_t idx = RootEntry(name);
  if (idx == 0) return false;
  engine::FileEntry& e = s_.FileTable[AsIndex(idx)];
  // A file with no first cluster is already empty, so nothing is written.
  if (e.FirstCluster == 0) return true;
  engine::RunList runs;
  if (!mover_.FlushPending() || !mover_.ReadChain(e.FirstCluster, runs)) return false;
  // The entry lets go first (durable), then the chain is freed: a crash in
  // between leaves lost clusters, never an entry naming free ones.
  if (!mover_.SetRootFileEntry(name, e.FirstCluster, 0, 0)) return false;
  // The entry in memory is cleared only after the entry on disk has let go of the chain.
  e.FirstCluster = 0;
  e.SizeSectors = 0;
  const bool freed = mover_.FreeChain(runs) && mover_.FlushPending();
  // The map is marked free and the segments are rebuilt even when freeing failed; the call then
  // returns false.
  engine::MarkRunsFreed(s_, runs);
  BuildFreeSegmentsFromFat(s_);
  return freed;
}

std::int64_t FatVmZoneHost::AllocateRange(const std::string& name, std::int32_t start, std::int64_t count) {
  ClusterRuns runs;
  std::int64_t left = count;
  // The max with 1 makes a 0 from FindFreeAtOrAfter start the scan at the first segment.
  for (std::int32_t k = std::max(engine::FindFreeAtOrAfter(s_, start), 1); k <= s_.FreeLast && left > 0; ++k) {
    if (AsIndex(k) >= s_.FreeLength.size() || s_.FreeLength[AsIndex(k)] <= 0) continue;
    std::int64_t a = s_.FreeStart[AsIndex(k)];
    const std::int64_t end = a + s_.FreeLength[AsIndex(k)];
    if (end <= start) continue;
    // A segment that straddles start is cut at start. Example: segment (100,50) with start 120 and
    // count 20 gives the run (120,20).
    a = std::max<std::int64_t>(a, start);
    const std::int64_t n = std::min(end - a, left);
    runs.emplace_back(static_cast<std::int32_t>(a), static_cast<std::int32_t>(n));
    left -= n;
  }
  std::int32_t first = 0;
  const std::int64_t placed = ChainFreeRuns(s_, mover_, name, runs, first);
  // The map is marked filled for the gathered runs only when ChainFreeRuns reports clusters
  // placed.
  if (placed > 0) {
    engine::RunList filled;
    for (const auto& [a, n] : runs) filled.Add(a, n);
    engine::MarkRunsFilled(s_, filled);
  }
  return placed;
}

void FatVmZoneHost::RefreshFreeSpace() { BuildFreeSegmentsFromFat(s_); }

}  // namespace zarnix::fat
