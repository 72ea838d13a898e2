// The drive map `picMap`: a grid of cells painted from per-kind patterns
// generated at the cell size in use, with the legend box `legend` at its
// top. The widget keeps its own drawing surface, so a cell drawn by the
// pass stays drawn until the map is discarded.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <functional>
#include <vector>

#include "app/CellKinds.h"
#include "app/MapGeometry.h"

namespace zarnix::app {

struct LegendOptions {
  bool fullAnalysis = false;
  bool ntEdition = true;  // "Page " and the NT rules; otherwise "Swap "
  bool isNtfs = false;
  bool hasNtfsDrive = false;
  bool showMoves = false;
};

class LegendBox : public QWidget {
 public:
  explicit LegendBox(QWidget* parent);
  void SetOptions(const LegendOptions& o, bool alternativeColours);
  const LegendOptions& Options() const { return options_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  LegendOptions options_;
  bool alternative_ = false;
};

class MapWidget : public QWidget {
 public:
  explicit MapWidget(QWidget* parent);

  LegendBox* Legend() const { return legend_; }
  void SetCellSize(int pixels);
  void SetAlternativeColours(bool on);

  // Recomputes the grid for the current box sizes; drawn cells are kept
  // only when the cell count did not change.
  const MapGeometry& ComputeMapGrid();
  const MapGeometry& Geometry() const { return geometry_; }

  // Discards every drawn cell and clears the box.
  void ClearCells();
  void DrawCell(int cell, CellKind kind);
  CellKind ShownKind(int cell) const;
  // The colour at a pixel of the drawn surface (for checks and grabs).
  QRgb SurfacePixel(int x, int y) const;
  // Frames one cell in black (the cell whose files the Detail list shows);
  // -1 removes the frame.
  void FrameClickedCell(int cell);
  int FramedCell() const { return framed_; }

  std::function<void(int x, int y)> onClick;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  void RebuildPatterns();
  void RebuildSurface();
  void PaintCell(int cell);

  LegendBox* legend_;
  MapGeometry geometry_;
  int cellSize_ = 4;
  bool alternative_ = false;
  std::array<QImage, kCellKindCount> patterns_;
  std::vector<CellKind> cells_;
  QImage surface_;
  int framed_ = -1;
};

// The pattern of one kind at the given square size.
QImage CellPattern(int kind, int size, bool alternative);

}  // namespace zarnix::app
