// The drive map model: clusters grouped into cells, the kind each cell
// shows, the precedence rules by which kinds replace each other while files
// are analysed and moved, the legend and the fragmentation bar. Drawing goes
// through EngineUi::DrawCell; the window owns the pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/EngineState.h"

namespace zarnix::engine {

// ClustersPerCell and MapCells for the volume and the offered MapCellCount.
// With no cells offered everything falls into one cell that is never drawn.
void SizeMapCells(EngineState& s);
std::int32_t CellOfCluster(const EngineState& s, std::int64_t cluster);

void DrawCell(EngineState& s, std::int32_t cell, std::uint8_t kind);
void SetCellKind(EngineState& s, std::int64_t cluster, std::uint8_t kind);
void SetCellFromContents(EngineState& s, std::int32_t cell, bool hasFree, bool hasUsed);
void MarkRuns(EngineState& s, const RunList& runs, std::uint8_t kind);
void ShowRuns(EngineState& s, const RunList& runs, std::uint8_t kind);
void RestoreRuns(EngineState& s, const RunList& runs);
// After a file's clusters were freed. A Frag mark is re-evaluated only in
// the file's own first cell and only when the file was fragmented (the mark
// is then its own); another file's mark in a shared cell stays.
void MarkRunsFreed(EngineState& s, const RunList& runs, bool fileWasFragmented = true);
void MarkRunsFilled(EngineState& s, const RunList& runs);
void RedrawMap(EngineState& s);

// What decides the legend, so that a front end which knows these before a
// pass starts (the window) shows the same legend the engine would.
struct LegendFacts {
  bool FullAnalysis = false;
  bool IsWinNT = false;       // "Page " and the NT rules; otherwise "Swap "
  bool IsNtfs = false;
  bool HasNtfsDrive = false;
  bool ShowMoves = false;
};
// Legend entries shown for the pass (kinds and words, in order).
std::vector<LegendEntry> LegendEntries(const LegendFacts& f);
std::vector<LegendEntry> LegendEntries(const EngineState& s, bool showMoves);
void DrawLegend(EngineState& s, bool showMoves);

// Colours (0xRRGGBB) of a kind's 5 x 5 pattern: A where i + j is odd, B elsewhere.
struct CellColours {
  std::uint32_t A = 0;
  std::uint32_t B = 0;
};
CellColours ColoursOfKind(std::uint8_t kind, bool alternativeScheme);
// The colour a cell of this kind shows at pixel (i, j) of its square.
std::uint32_t CellPixelColour(std::uint8_t kind, int i, int j, bool alternativeScheme);

// The counters the fragmentation figure is made of, so that every front end
// (window, command line) derives the figure from one computation.
struct FragmentCounts {
  std::int64_t FragmentedCount = 0;
  std::int64_t FragmentedLeft = 0;
  std::int64_t FragmentedFixed = 0;
  std::int64_t FragmentedFolders = 0;
  std::int64_t ChainCount = 0;
  // While files are being moved the count of those still to do is
  // FragmentedLeft; before and after, FragmentedCount is the count.
  bool MovePhaseActive = false;
};
FragmentationBar FragmentationBarFrom(const FragmentCounts& c);
FragmentationBar FragmentationBarOf(const EngineState& s);
// Inner height of the bar for an outer height in pixels (halves to even).
std::int32_t FragmentationBarInnerHeight(std::int32_t outerHeight, const FragmentationBar& bar);
void DrawFragmentationBar(EngineState& s);
void ShowFragmentsLeft(EngineState& s);

}  // namespace zarnix::engine
