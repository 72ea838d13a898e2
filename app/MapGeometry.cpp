#include "app/MapGeometry.h"

#include <algorithm>
#include <cmath>

namespace zarnix::app {

int UnitsPerPixel(double dotsPerInch) {
  if (!(dotsPerInch > 0.0) || !std::isfinite(dotsPerInch)) return 15;
  const double units = std::round(kLayoutUnitsPerInch / dotsPerInch);
  if (units < 1.0) return 1;
  if (units > kLayoutUnitsPerInch) return kLayoutUnitsPerInch;
  return static_cast<int>(units);
}

int UnitsToPixels(int units, int unitsPerPixel) {
  return units / std::max(1, unitsPerPixel);
}

int CellSizeFor(int unitsPerPixel) {
  return std::max(1, 60 / std::max(1, unitsPerPixel));
}

MapGeometry ComputeMapGrid(int cellSize, int mapWidth, int mapHeight, int legendHeight) {
  MapGeometry g;
  g.CellSize = std::max(1, cellSize);
  g.CellPitch = g.CellSize + 1;
  g.MapTop = std::max(0, legendHeight) + 1;
  const int usableWidth = mapWidth - 3;
  const int usableHeight = mapHeight - 3 - g.MapTop;
  g.MapColumns = usableWidth > 0 ? usableWidth / g.CellPitch : 0;
  g.MapRows = usableHeight > 0 ? usableHeight / g.CellPitch : 0;
  if (g.MapColumns <= 0 || g.MapRows <= 0) {
    g.MapColumns = 0;
    g.MapRows = 0;
    g.MapLeft = 0;
    g.MapCellCount = 0;
    return g;
  }
  g.MapLeft = (usableWidth - g.CellPitch * g.MapColumns) / 2;
  const std::int64_t cells = static_cast<std::int64_t>(g.MapColumns) * g.MapRows;
  g.MapCellCount = static_cast<int>(std::min<std::int64_t>(cells, kMaxMapCells));
  return g;
}

MapGeometry GrowCellsToFill(int cellSize, int mapWidth, int mapHeight, int legendHeight, int neededCells) {
  MapGeometry best = ComputeMapGrid(cellSize, mapWidth, mapHeight, legendHeight);
  if (neededCells <= 0 || best.MapCellCount < neededCells) return best;
  // Larger cells hold fewer: stop at the first size that no longer fits.
  for (int size = std::max(1, cellSize) + 1; size <= mapWidth && size <= mapHeight; ++size) {
    const MapGeometry g = ComputeMapGrid(size, mapWidth, mapHeight, legendHeight);
    if (g.MapCellCount < neededCells) break;
    best = g;
  }
  return best;
}

namespace {

int Strength(CellKind k) {
  switch (k) {
    case CellKind::Swap: return 4;
    case CellKind::Fixed: return 3;
    case CellKind::Mft: return 2;
    case CellKind::Frag: return 1;
    default: return 0;
  }
}

}  // namespace

std::vector<CellKind> RescaleCells(const std::vector<CellKind>& cells, std::int64_t oldClustersPerCell,
                                   std::int64_t newClustersPerCell, std::int64_t lastCluster, int newCellCount) {
  std::vector<CellKind> out(static_cast<std::size_t>(std::max(0, newCellCount)), CellKind::Undrawn);
  if (oldClustersPerCell <= 0 || newClustersPerCell <= 0 || cells.empty()) return out;
  const auto lastOld = static_cast<std::int64_t>(cells.size()) - 1;
  for (std::size_t j = 0; j < out.size(); ++j) {
    const std::int64_t lo = static_cast<std::int64_t>(j) * newClustersPerCell;
    if (lo > lastCluster) break;
    const std::int64_t hi = std::min(lo + newClustersPerCell - 1, lastCluster);
    const std::int64_t first = lo / oldClustersPerCell;
    const std::int64_t last = std::min(hi / oldClustersPerCell, lastOld);
    CellKind strongest = CellKind::Undrawn;
    bool anyFree = false, anyUsed = false, anyDrawn = false;
    for (std::int64_t i = first; i <= last; ++i) {
      const CellKind k = cells[static_cast<std::size_t>(i)];
      if (k == CellKind::Undrawn) continue;
      anyDrawn = true;
      if (Strength(k) > Strength(strongest)) strongest = k;
      if (k != CellKind::Empty) anyUsed = true;
      if (k == CellKind::Empty || k == CellKind::Partial) anyFree = true;
    }
    if (!anyDrawn) continue;
    if (Strength(strongest) > 0) {
      out[j] = strongest;
    } else {
      out[j] = !anyFree ? CellKind::Full : (anyUsed ? CellKind::Partial : CellKind::Empty);
    }
  }
  return out;
}

int CellAtPixel(const MapGeometry& g, int x, int y) {
  if (g.MapCellCount <= 0 || x < g.MapLeft || y < g.MapTop) return -1;
  const int dx = x - g.MapLeft;
  const int dy = y - g.MapTop;
  const int column = dx / g.CellPitch;
  const int row = dy / g.CellPitch;
  if (column >= g.MapColumns || row >= g.MapRows) return -1;
  const int cell = column + row * g.MapColumns;
  return cell < g.MapCellCount ? cell : -1;
}

CellOrigin CellPosition(const MapGeometry& g, int cell) {
  if (g.MapColumns <= 0 || cell < 0) return {};
  return {g.MapLeft + g.CellPitch * (cell % g.MapColumns),
          g.MapTop + g.CellPitch * (cell / g.MapColumns)};
}

std::int64_t ClustersPerCellFor(std::int64_t clusterCount, int mapCellCount) {
  if (mapCellCount <= 0 || clusterCount < 0) return 0;
  return clusterCount / mapCellCount + 1;
}

}  // namespace zarnix::app
