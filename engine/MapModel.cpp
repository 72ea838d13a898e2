#include "engine/MapModel.h"

#include <algorithm>
#include <cmath>

#include "engine/FreeSegments.h"
#include "engine/IndexCast.h"

namespace zarnix::engine {
namespace {

bool Plain(std::uint8_t k) {
  return k == CellKind::Partial || k == CellKind::Full || k == CellKind::Empty;
}

void Store(EngineState& s, std::int32_t cell, std::uint8_t kind) {
  s.MapCells[AsIndex(cell)] = kind;
  DrawCell(s, cell, kind);
}

// First and last cell of a run, or false when the run is empty or leaves the volume.
bool CellsOfRun(const EngineState& s, std::int32_t start, std::int32_t length, std::int32_t& first,
                std::int32_t& last) {
  if (length <= 0 || start < 0) return false;
  const std::int64_t end = static_cast<std::int64_t>(start) + length - 1;
  if (end > s.LastCluster) return false;
  first = CellOfCluster(s, start);
  last = CellOfCluster(s, end);
  return first >= 0 && last >= 0;
}

// Whether any free cluster lies in a cell's range: the first free segment at
// or after the cell's first cluster that starts before the cell's end.
bool CellHasFree(const EngineState& s, std::int64_t first, std::int64_t last) {
  const std::int32_t slot = FindFreeSlotContaining(s, static_cast<std::int32_t>(first));
  if (slot != 0) return true;
  const std::int32_t next = FindFreeAtOrAfter(s, static_cast<std::int32_t>(first));
  return next >= 1 && s.FreeLength[AsIndex(next)] > 0 && s.FreeStart[AsIndex(next)] >= first &&
         s.FreeStart[AsIndex(next)] <= last;
}

void CellRange(const EngineState& s, std::int32_t cell, std::int64_t& first, std::int64_t& last) {
  first = static_cast<std::int64_t>(cell) * s.ClustersPerCell;
  last = std::min<std::int64_t>(first + s.ClustersPerCell - 1, s.LastCluster);
  if (!s.IsNtfs && first < 2) first = 2;
}

bool CellWhollyFree(const EngineState& s, std::int32_t cell) {
  std::int64_t first = 0, last = 0;
  CellRange(s, cell, first, last);
  if (last < first) return false;
  return IsRangeFree(s, static_cast<std::int32_t>(first), static_cast<std::int32_t>(last));
}

}  // namespace

void SizeMapCells(EngineState& s) {
  const std::int64_t clusters = std::max(s.ClusterCount, 0);
  if (s.MapCellCount <= 0) {
    // No cells offered: one cell holds everything and nothing is drawn.
    s.ClustersPerCell = static_cast<std::int32_t>(std::min<std::int64_t>(clusters + 2, kMaxInt32));
  } else {
    s.ClustersPerCell = static_cast<std::int32_t>(clusters / s.MapCellCount + 1);
  }
  const std::int64_t lastCluster = std::max<std::int64_t>(s.LastCluster, clusters + 1);
  s.MapCells.assign(AsIndex(lastCluster / s.ClustersPerCell + 1), CellKind::Undrawn);
}

std::int32_t CellOfCluster(const EngineState& s, std::int64_t cluster) {
  if (s.ClustersPerCell <= 0 || cluster < 0) return -1;
  const std::int64_t cell = cluster / s.ClustersPerCell;
  if (cell >= static_cast<std::int64_t>(s.MapCells.size())) return -1;
  return static_cast<std::int32_t>(cell);
}

void DrawCell(EngineState& s, std::int32_t cell, std::uint8_t kind) {
  if (s.MapCellCount <= 0 || cell < 0) return;
  UiOf(s).DrawCell(cell, kind);
}

void SetCellKind(EngineState& s, std::int64_t cluster, std::uint8_t kind) {
  const std::int32_t cell = CellOfCluster(s, cluster);
  if (cell < 0) return;
  const std::uint8_t cur = s.MapCells[AsIndex(cell)];
  if (cur == kind) return;
  bool replace = false;
  if (kind == CellKind::Swap || kind == CellKind::Empty) {
    replace = true;
  } else if (kind == CellKind::Fixed) {
    replace = cur != CellKind::Swap;
  } else {
    replace = Plain(cur);
  }
  if (replace) Store(s, cell, kind);
}

void SetCellFromContents(EngineState& s, std::int32_t cell, bool hasFree, bool hasUsed) {
  if (cell < 0 || AsIndex(cell) >= s.MapCells.size()) return;
  const std::uint8_t cur = s.MapCells[AsIndex(cell)];
  if (!(cur == CellKind::Undrawn || Plain(cur))) return;
  const std::uint8_t kind =
      !hasFree ? CellKind::Full : (hasUsed ? CellKind::Partial : CellKind::Empty);
  if (kind != cur) Store(s, cell, kind);
}

void MarkRuns(EngineState& s, const RunList& runs, std::uint8_t kind) {
  for (std::size_t i = 0; i < runs.Count(); ++i) {
    std::int32_t first = 0, last = 0;
    if (!CellsOfRun(s, runs.Starts[i], runs.Lengths[i], first, last)) continue;
    for (std::int32_t c = first; c <= last; ++c) {
      if (s.MapCells[AsIndex(c)] == CellKind::Swap) continue;
      if (s.MapCells[AsIndex(c)] != kind) Store(s, c, kind);
    }
  }
}

void ShowRuns(EngineState& s, const RunList& runs, std::uint8_t kind) {
  for (std::size_t i = 0; i < runs.Count(); ++i) {
    std::int32_t first = 0, last = 0;
    if (!CellsOfRun(s, runs.Starts[i], runs.Lengths[i], first, last)) continue;
    for (std::int32_t c = first; c <= last; ++c) DrawCell(s, c, kind);
  }
}

void RestoreRuns(EngineState& s, const RunList& runs) {
  for (std::size_t i = 0; i < runs.Count() && runs.Lengths[i] != 0; ++i) {
    std::int32_t first = 0, last = 0;
    if (!CellsOfRun(s, runs.Starts[i], runs.Lengths[i], first, last)) continue;
    for (std::int32_t c = first; c <= last; ++c) DrawCell(s, c, s.MapCells[AsIndex(c)]);
  }
}

void MarkRunsFreed(EngineState& s, const RunList& runs, bool fileWasFragmented) {
  bool firstHandled = false;
  for (std::size_t i = 0; i < runs.Count(); ++i) {
    std::int32_t first = 0, last = 0;
    if (!CellsOfRun(s, runs.Starts[i], runs.Lengths[i], first, last)) continue;
    for (std::int32_t c = first; c <= last; ++c) {
      const std::uint8_t cur = s.MapCells[AsIndex(c)];
      const bool veryFirst = !firstHandled && fileWasFragmented;
      firstHandled = true;
      // A Frag mark belongs to another file unless it is the moved file's own
      // first cell, which is where this call starts.
      const bool keep = cur == CellKind::Swap || cur == CellKind::Fixed || cur == CellKind::Mft ||
                        (cur == CellKind::Frag && !veryFirst);
      std::uint8_t kind = cur;
      if (!keep) {
        const bool edge = c == first || c == last || cur == CellKind::Frag;
        kind = !edge || CellWhollyFree(s, c) ? CellKind::Empty : CellKind::Partial;
      }
      // Drawn even when the kind stays: the cell may still show the move's
      // highlight.
      Store(s, c, kind);
    }
  }
}

void MarkRunsFilled(EngineState& s, const RunList& runs) {
  for (std::size_t i = 0; i < runs.Count(); ++i) {
    std::int32_t first = 0, last = 0;
    if (!CellsOfRun(s, runs.Starts[i], runs.Lengths[i], first, last)) continue;
    for (std::int32_t c = first; c <= last; ++c) {
      std::uint8_t& cur = s.MapCells[AsIndex(c)];
      if (cur == CellKind::Partial || cur == CellKind::Empty) {
        std::uint8_t kind = CellKind::Full;
        if (c == last) {
          std::int64_t lo = 0, hi = 0;
          CellRange(s, c, lo, hi);
          if (lo <= hi && CellHasFree(s, lo, hi)) kind = CellKind::Partial;
        }
        cur = kind;
      }
      DrawCell(s, c, cur);
    }
  }
}

void RedrawMap(EngineState& s) {
  for (std::size_t c = 0; c < s.MapCells.size(); ++c) {
    if (s.MapCells[c] != CellKind::Undrawn) DrawCell(s, static_cast<std::int32_t>(c), s.MapCells[c]);
  }
}

std::vector<LegendEntry> LegendEntries(const LegendFacts& f) {
  std::vector<LegendEntry> out;
  out.push_back({CellKind::Empty, "Empty "});
  out.push_back({CellKind::Partial, "Partial "});
  out.push_back({CellKind::Full, "Full "});
  if (f.FullAnalysis) out.push_back({CellKind::Fixed, "Fixed "});
  if (f.IsWinNT) {
    if (f.FullAnalysis || !f.HasNtfsDrive) out.push_back({CellKind::Swap, "Page "});
    if (f.IsNtfs) out.push_back({CellKind::Mft, "Mft "});
    if (f.FullAnalysis) out.push_back({CellKind::Frag, "Frag "});
  } else {
    out.push_back({CellKind::Swap, "Swap "});
    out.push_back({CellKind::Frag, "Frag "});
  }
  if (f.ShowMoves) {
    out.push_back({CellKind::Moving, "Moving "});
    out.push_back({CellKind::To, "To "});
  }
  return out;
}

std::vector<LegendEntry> LegendEntries(const EngineState& s, bool showMoves) {
  return LegendEntries(LegendFacts{.FullAnalysis = s.FullAnalysis,
                                   .IsWinNT = s.IsWinNT,
                                   .IsNtfs = s.IsNtfs,
                                   .HasNtfsDrive = s.HasNtfsDrive,
                                   .ShowMoves = showMoves});
}

void DrawLegend(EngineState& s, bool showMoves) { UiOf(s).DrawLegend(LegendEntries(s, showMoves)); }

CellColours ColoursOfKind(std::uint8_t kind, bool alternativeScheme) {
  // The 16-colour palette (black, blue, green, cyan, red, magenta, brown,
  // light grey, dark grey, then the bright forms), as 0xRRGGBB.
  static constexpr std::uint32_t kPalette[16] = {
      0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
      0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
  // The alternative scheme's values are kept in the system's blue-green-red order.
  auto fromBgr = [](std::uint32_t bgr) {
    return ((bgr & 0xFFu) << 16) | (bgr & 0xFF00u) | ((bgr >> 16) & 0xFFu);
  };
  const std::uint32_t p = kPalette[kind & 15u];
  CellColours c{p, p};
  if (!alternativeScheme) {
    if (kind == CellKind::Partial) c = {kPalette[9], 0xFFFFFF};
    if (kind == CellKind::Fixed) c = {kPalette[1], kPalette[0]};
    if (kind == 6) c.A = kPalette[12];
    return c;
  }
  auto solid = [&](std::uint32_t bgr) { return CellColours{fromBgr(bgr), fromBgr(bgr)}; };
  switch (kind) {
    case CellKind::Partial: return {fromBgr(0xFF8000), 0xFFFFFF};
    case CellKind::Swap: return solid(0x00C000);
    case CellKind::Fixed: return solid(0xC06000);
    case 6: return solid(0x0080FF);
    case CellKind::Full: return solid(0xFF8000);
    case CellKind::Mft: return solid(0x00E000);
    default: return c;
  }
}

std::uint32_t CellPixelColour(std::uint8_t kind, int i, int j, bool alternativeScheme) {
  const CellColours c = ColoursOfKind(kind, alternativeScheme);
  return ((i + j) % 2 != 0) ? c.A : c.B;
}

FragmentationBar FragmentationBarFrom(const FragmentCounts& c) {
  // FragmentedCount already includes the fixed fragmented files; they are
  // added separately only while the move phases keep the count in
  // FragmentedLeft. Once they end FragmentedCount holds again, even when it
  // is 0: a defragment that made every file whole shows 0 %, whatever is
  // left in FragmentedLeft, like the "Fragmented files = " line beside it.
  const std::int64_t n = c.MovePhaseActive ? c.FragmentedLeft + c.FragmentedFixed + c.FragmentedFolders
                                : c.FragmentedCount + c.FragmentedFolders;
  FragmentationBar bar;
  bar.Numerator = std::max<std::int64_t>(n, 0);
  bar.Denominator = std::max<std::int64_t>(c.ChainCount, 0);
  bar.Shown = n > 0;
  if (n > 0 && bar.Denominator > 0) {
    const std::int64_t clipped = std::min<std::int64_t>(n, bar.Denominator);
    bar.Numerator = clipped;
    // The caption shows the percentage rounded to a whole number, halves
    // up (89 of 223 chains is 39.9: "40% frag.").
    bar.Percent = static_cast<std::int32_t>((clipped * 200 + bar.Denominator) / (2 * bar.Denominator));
  }
  return bar;
}

FragmentationBar FragmentationBarOf(const EngineState& s) {
  return FragmentationBarFrom(
      {s.FragmentedCount, s.FragmentedLeft, s.FragmentedFixed, s.FragmentedFolders, s.ChainCount, s.MovePhaseActive});
}

std::int32_t FragmentationBarInnerHeight(std::int32_t outerHeight, const FragmentationBar& bar) {
  if (bar.Numerator <= 0 || bar.Denominator <= 0) return 2;
  const double h = static_cast<double>(outerHeight - 4) * static_cast<double>(bar.Numerator) /
                       static_cast<double>(bar.Denominator) +
                   3.5;
  return static_cast<std::int32_t>(std::nearbyint(h));  // default rounding: halves to even
}

void DrawFragmentationBar(EngineState& s) { UiOf(s).ShowFragmentationBar(FragmentationBarOf(s)); }

void ShowFragmentsLeft(EngineState& s) {
  const std::int32_t n = s.FragmentedFixed + s.FragmentedFolders + s.FragmentedLeft;
  if (n < s.FragDisplayMin) {
    s.FragDisplayMin = n;
    UiOf(s).ShowFragmentsLeft(n);
  }
}

}  // namespace zarnix::engine
