// Pixel geometry of the drive map: cell size from the screen's real
// resolution and the grid that fits into the map box. Kept free of Qt so
// the arithmetic can be checked on its own.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/CellKind.h"

namespace zarnix::app {

using engine::CellKind;
using engine::kCellKindCount;

// Layout units are 1/1440 inch; TPX/TPY are layout units per screen pixel.
inline constexpr int kLayoutUnitsPerInch = 1440;
inline constexpr int kMaxMapCells = 32500;

// Units per pixel for a resolution in dots per inch, rounded to a whole
// number and never below 1 (a bogus DPI must not divide by zero later).
int UnitsPerPixel(double dotsPerInch);

// Converts layout units to pixels for the given units-per-pixel.
int UnitsToPixels(int units, int unitsPerPixel);

// 60 layout units per cell: 4 pixels at 96 dpi, 5 at 120 dpi; at least 1.
int CellSizeFor(int unitsPerPixel);

struct MapGeometry {
  int CellSize = 0;
  int CellPitch = 1;
  int MapTop = 0;
  int MapLeft = 0;
  int MapColumns = 0;
  int MapRows = 0;
  int MapCellCount = 0;
};

// The grid for a map box of the given size with the legend on top. A box
// too small for one row or column yields no cells (never negative counts),
// so an empty map is drawn instead of dividing by zero downstream.
MapGeometry ComputeMapGrid(int cellSize, int mapWidth, int mapHeight, int legendHeight);

// The grid with the largest cells, from cellSize up, that still holds
// neededCells: the cells a volume uses when the clusters per cell rounded
// up would leave much of the box empty. The plain grid when no larger cell
// fits (or neededCells is not positive).
MapGeometry GrowCellsToFill(int cellSize, int mapWidth, int mapHeight, int legendHeight, int neededCells);

// The cells of a map drawn at oldClustersPerCell, shown at
// newClustersPerCell: each new cell shows the strongest kind of the old
// cells it covers (Page over Fixed over Mft over Frag), else Full or Empty
// when all of them are, else Partial.
std::vector<CellKind> RescaleCells(const std::vector<CellKind>& cells, std::int64_t oldClustersPerCell,
                                   std::int64_t newClustersPerCell, std::int64_t lastCluster, int newCellCount);

// The cell under a pixel of the map box, or -1 when the pixel is outside
// the grid (left of it, right of the last column, below the last row).
int CellAtPixel(const MapGeometry& g, int x, int y);

// Pixel origin of a cell's square.
struct CellOrigin {
  int x = 0;
  int y = 0;
};
CellOrigin CellPosition(const MapGeometry& g, int cell);

// Clusters per cell so that the whole volume fits in the offered cells;
// 0 when there are no cells (the caller then draws nothing).
std::int64_t ClustersPerCellFor(std::int64_t clusterCount, int mapCellCount);

}  // namespace zarnix::app
