#include "fat/FatChainFree.h"

#include "engine/IndexCast.h"

#include <algorithm>

namespace zarnix::fat {
namespace {

using zarnix::engine::AsIndex;

bool RunFree(const engine::EngineState& s, FatMover& mover, std::int32_t start, std::int32_t length) {
  if (length <= 0 || start < 2 || static_cast<std::int64_t>(start) + length - 1 > s.LastCluster) return false;
  for (std::int64_t c = start; c < static_cast<std::int64_t>(start) + length; ++c) {
    if (AsIndex(c) >= s.FatTable.size() || !engine::IsFreeFatValue(s.FatTable[AsIndex(c)])) return false;
  }
  return mover.TargetFreeOnDisk(start, length);
}

// Frees the runs chained so far, in the table and on disk.
void Unchain(FatMover& mover, const ClusterRuns& chained) {
  for (const auto& [start, length] : chained) {
    mover.ClearRun(start, length);
    mover.WriteFatRange(start, length);
  }
}

}  // namespace

std::int64_t ChainFreeRuns(engine::EngineState& s, FatMover& mover, const std::string& name, const ClusterRuns& runs,
                           std::int32_t& first) {
  first = 0;
  std::int32_t prev = engine::kFatValueMask;  // end of chain
  std::int64_t count = 0;
  ClusterRuns chained;
  bool failed = false;
  bool quiet = false;
  mover.FlushPending();
  for (auto it = runs.rbegin(); it != runs.rend() && !failed; ++it) {
    const auto [start, length] = *it;
    if (length <= 0) continue;
    if (!RunFree(s, mover, start, length)) {
      // The highest run taken meanwhile: nothing was chained, no error.
      quiet = chained.empty();
      if (!quiet && s.Errors.ErrorText.empty()) s.Errors.ErrorText = "FFS1";
      failed = true;
      break;
    }
    for (std::int64_t c = static_cast<std::int64_t>(start) + length - 1; c >= start; --c) {
      const std::int32_t top = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.FatTable[AsIndex(c)]) & 0xF0000000u);
      s.FatTable[AsIndex(c)] = top | prev;
      prev = static_cast<std::int32_t>(c);
      ++count;
    }
    chained.emplace_back(start, length);
    if (!mover.WriteFatRange(start, length)) failed = true;
  }
  if (!failed && count > 0) {
    if (count > s.MaxFileClusters && s.MaxFileClusters > 0) {
      failed = true;
      if (s.Errors.ErrorText.empty()) s.Errors.ErrorText = "FFS2";
    } else if (const bool noTextYet = s.Errors.ErrorText.empty();
               !mover.SetRootFileEntry(name, 0, prev, static_cast<std::int32_t>(count))) {
      failed = true;
      // The log names this step rather than the entry update's own report.
      if (noTextYet) s.Errors.ErrorText = "FFS2";
    } else {
      first = prev;
    }
  }
  if (failed) {
    Unchain(mover, chained);
    if (!quiet) ErrTrap(s.Errors, "FFS", 0);
    count = 0;
  }
  mover.FlushPending();
  BuildFreeSegmentsFromFat(s);
  return first != 0 ? count : 0;
}

std::int64_t ChainFreeSegments(engine::EngineState& s, FatMover& mover, const std::string& name, std::int32_t low,
                               std::int32_t high, std::int32_t& first) {
  ClusterRuns runs;
  for (std::int32_t k = std::max(low, 1); k <= high && k <= s.FreeLast && AsIndex(k) < s.FreeLength.size(); ++k) {
    if (s.FreeLength[AsIndex(k)] > 0) runs.emplace_back(s.FreeStart[AsIndex(k)], s.FreeLength[AsIndex(k)]);
  }
  return ChainFreeRuns(s, mover, name, runs, first);
}

}  // namespace zarnix::fat
