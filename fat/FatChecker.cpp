#include "fat/FatChecker.h"

#include <algorithm>
#include <vector>

#include "engine/IndexCast.h"
#include "engine/MapModel.h"
#include "engine/LostClusters.h"
#include "fat/FatReader.h"
#include "fat/SectorReader.h"

namespace zarnix::fat {
using namespace zarnix::engine;

namespace {

}  // namespace

bool ChainSeenTest(const EngineState& s, std::int64_t c) {
  const std::int64_t bit = c - 2;
  if (bit < 0 || AsIndex(bit / 8) >= s.ChainSeen.size()) return false;
  return (s.ChainSeen[AsIndex(bit / 8)] & (1u << (bit & 7))) != 0;
}

void ChainSeenSet(EngineState& s, std::int64_t c) {
  const std::int64_t bit = c - 2;
  if (bit < 0 || AsIndex(bit / 8) >= s.ChainSeen.size()) return;
  s.ChainSeen[AsIndex(bit / 8)] = static_cast<std::uint8_t>(s.ChainSeen[AsIndex(bit / 8)] | (1u << (bit & 7)));
}

namespace {

// A fresh map for the volume; cells made only of the reserved entries 0
// and 1 show as used.
void StartMap(EngineState& s) {
  UiOf(s).ClearMap();
  SizeMapCells(s);
  s.ChainSeen.assign(AsIndex((static_cast<std::int64_t>(s.LastCluster) + 7) / 8), 0);
  for (std::int64_t c = 0; c < 2; ++c) {
    const std::int32_t cell = CellOfCluster(s, c);
    if (cell >= 0 && (static_cast<std::int64_t>(cell) + 1) * s.ClustersPerCell <= 2) {
      SetCellFromContents(s, cell, false, true);
    }
  }
}

// One pass over the table: each cell's kind from its free and used
// clusters, and every link checked and marked as pointed at, so that a
// cluster pointed at twice is found here and chain heads are known later.
bool ScanLinks(EngineState& s) {
  EngineUi& ui = UiOf(s);
  std::int32_t cell = CellOfCluster(s, 2);
  bool hasFree = false, hasUsed = false;
  const std::int64_t total = s.LastCluster;
  for (std::int64_t c = 2; c <= total; ++c) {
    const std::int32_t here = CellOfCluster(s, c);
    if (here != cell) {
      SetCellFromContents(s, cell, hasFree, hasUsed);
      cell = here;
      hasFree = hasUsed = false;
    }
    const std::int32_t v = FatValue(s.FatTable[AsIndex(c)]);
    if (v == 0) {
      hasFree = true;
      continue;
    }
    hasUsed = true;
    if (v >= kFatReservedFirst) continue;  // reserved, bad or end of chain
    // 1 is never a valid link; neither is a cluster past the volume's end.
    if (v < 2 || v > s.LastCluster) {
      ReportStructureError(s, "Allocation error", "FP");
      return false;
    }
    if (ChainSeenTest(s, v)) {
      ReportStructureError(s, "Crosslinked files", "FP");
      return false;
    }
    ChainSeenSet(s, v);
    if ((c & 0x1FFFF) == 0) {
      ui.ShowProgressFraction(static_cast<double>(c) / static_cast<double>(total) / 2.0);
      ui.ServiceUi();
      if (s.Errors.CancelRequested) return false;
    }
  }
  SetCellFromContents(s, cell, hasFree, hasUsed);
  return true;
}

bool MarkPagingFile(EngineState& s) {
  if (s.PagingFileCluster == 0) return true;
  RunList runs;
  if (ReadChain(s, s.PagingFileCluster, runs) > 0) MarkRuns(s, runs, CellKind::Swap);
  return !s.Errors.ErrorOccurred;
}

// Follows every chain from its head (a used cluster nothing points at),
// counting chains and the fragmented ones among them.
bool CountChains(EngineState& s) {
  EngineUi& ui = UiOf(s);
  DrawFragmentationBar(s);
  RunList runs;
  const std::int64_t total = s.LastCluster;
  for (std::int64_t c = 2; c <= total; ++c) {
    const std::int32_t v = s.FatTable[AsIndex(c)];
    if (ChainSeenTest(s, c) || IsFreeFatValue(v)) continue;
    if (IsReservedFatValue(v)) {
      s.AccountedClusters += 1;
      continue;
    }
    const auto head = static_cast<std::int32_t>(c);
    s.ChainCount += 1;
    if (ReadChain(s, head, runs) == 0) return false;
    // The FAT32 root in pieces counts on the 9x path, which makes it whole
    // (or reports it kept in place); under NT its folder step counts it.
    if (runs.Count() > 1 && head != s.NewPagingFileCluster && head != s.PagingFileCluster &&
        !(s.IsFat32 && head == s.RootCluster && s.IsWinNT)) {
      s.FragmentedCount += 1;
      if (!s.IsWinNT) SetCellKind(s, head, CellKind::Frag);
    }
    c += runs.Lengths[0] - 1;  // the rest of the first run has been seen
    if ((s.ChainCount & 4095) == 0) {
      DrawFragmentationBar(s);
      ui.ShowProgressFraction(0.5 + static_cast<double>(c) / static_cast<double>(total) / 2.0);
      ui.ServiceUi();
      if (s.Errors.CancelRequested) return false;
    }
  }
  DrawFragmentationBar(s);
  return true;
}

}  // namespace

bool ScanFat(EngineState& s, bool countChains) {
  if (AsIndex(s.LastCluster) >= s.FatTable.size() || s.LastCluster < 2) {
    ReportStructureError(s, "Allocation error", "FP");
    return false;
  }
  StartMap(s);
  if (!ScanLinks(s)) return false;
  if (!MarkPagingFile(s)) return false;
  if (countChains && !CountChains(s)) return false;
  return !s.Errors.CancelRequested;
}

bool RefreshFatMap(EngineState& s, SectorReader& reader) {
  // The scan would recount chains; keep the counts of the last analysis.
  const std::int32_t chains = s.ChainCount, fragmented = s.FragmentedCount;
  const std::int64_t accounted = s.AccountedClusters;
  std::vector<std::uint8_t> seen = s.ChainSeen;
  bool ok = ReadFat(s, reader) && ScanFat(s, false);
  s.ChainCount = chains;
  s.FragmentedCount = fragmented;
  s.AccountedClusters = accounted;
  s.ChainSeen = std::move(seen);
  if (!ok) {
    AddErrorSource(s.Errors, "FR");
    UiOf(s).ClearDriveDisplay();
    return false;
  }
  RunList runs;
  for (std::int32_t i = 1; i <= s.FileTableCount && AsIndex(i) < s.FileTable.size(); ++i) {
    const FileEntry& e = s.File(i);
    if (e.FirstCluster == 0) continue;
    if (e.Flags & s.NoMoveMask) {
      if (ReadChain(s, e.FirstCluster, runs) == 0) {
        AddErrorSource(s.Errors, "FR");
        UiOf(s).ClearDriveDisplay();
        return false;
      }
      MarkRuns(s, runs, IsPagingFileFlags(e.Flags) ? CellKind::Swap : CellKind::Fixed);
    } else if (e.Flags & Fragmented) {
      SetCellKind(s, e.FirstCluster, CellKind::Frag);
    }
  }
  return true;
}

bool CheckLostChains(EngineState& s) {
  // Every cluster in use is accounted for by a file, a folder or a bad or
  // reserved mark. Fewer means clusters no file owns: a lost chain shows a
  // head nobody points to, but a lost loop (100 -> 101 -> 100) has none,
  // and is lost all the same.
  return ReportLostClusters(s, std::max<std::int64_t>(s.UsedClusters - s.AccountedClusters, 0));
}

}  // namespace zarnix::fat
