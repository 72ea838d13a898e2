// The FAT mover's free of a source once the switch is durable: the chain
// cleared in the kept table and written out with no barrier of its own.
#include "fat/FatMover.h"

#include <algorithm>

#include "engine/IndexCast.h"

namespace zarnix::fat {

using engine::RunList;

namespace {

using engine::AsIndex;

}  // namespace

void FatMover::ClearRun(std::int32_t start, std::int32_t length) {
  for (std::int64_t c = std::max(start, 2); c < static_cast<std::int64_t>(start) + length && c <= s_.LastCluster; ++c) {
    s_.FatTable[AsIndex(c)] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s_.FatTable[AsIndex(c)]) & 0xF0000000u);
  }
}

bool FatMover::FreeChain(const RunList& runs) {
  for (std::size_t i = 0; i < runs.Count(); ++i) ClearRun(runs.Starts[i], runs.Lengths[i]);
  bool ok = begun_;
  const std::uint32_t w = FatWidth();
  if (ok && w == 12) {
    // A FAT12 table is written whole anyway.
    ok = runs.Count() == 0 || StageFatRange(runs.Starts[0], runs.Lengths[0]);
  } else if (ok) {
    const std::uint64_t perSector = static_cast<std::uint64_t>(s_.BytesPerSector) / (w / 8);
    for (std::size_t i = 0; i < runs.Count() && ok; ++i) {
      const std::int64_t start = runs.Starts[i];
      const std::int64_t length = runs.Lengths[i];
      ok = length > 0 && start >= 2 && start + length - 1 <= s_.LastCluster;
      if (!ok) break;
      for (std::int64_t n = start; n < start + length; ++n) StoreEntry(static_cast<std::int32_t>(n));
      const std::uint64_t first = static_cast<std::uint64_t>(start) / perSector;
      const std::uint64_t last = static_cast<std::uint64_t>(start + length - 1) / perSector;
      HoldFatSectors(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last - first + 1));
    }
  }
  // The freed sectors go out now (with any claims held beside them), with
  // no barrier of their own: a chain nobody points at any more (the switch
  // is durable) may be freed in any order and at any later time, and the
  // next barrier makes it durable. They are not held past this point so
  // that a drop after another program's writes, which starts again from
  // the table on disk, never loses a free. A move that claims these
  // clusters meanwhile passes its copy barrier before its switch.
  ok = ok && WriteOutFat();
  if (!ok) engine::ReportStructureError(s_, "", "SF2");
  return ok;
}

}  // namespace zarnix::fat
