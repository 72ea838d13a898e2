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
