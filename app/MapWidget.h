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

#include "app/MapGeometry.h"
#include "engine/EngineStateUi.h"

namespace zarnix::app {

// Draws the engine's legend entries (LegendEntries in engine/MapModel.h).
class LegendBox : public QWidget {
 public:
  explicit LegendBox(QWidget* parent);
  void SetEntries(std::vector<engine::LegendEntry> entries, bool alternativeColours);
  const std::vector<engine::LegendEntry>& Entries() const { return entries_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::vector<engine::LegendEntry> entries_;
  bool alternative_ = false;
};

class MapWidget : public QWidget {
 public:
  explicit MapWidget(QWidget* parent);

  LegendBox* Legend() const { return legend_; }
  void SetCellSize(int pixels);
  void SetAlternativeColours(bool on);

  // Recomputes the grid for the current box sizes; drawn cells are kept
  // only when the grid did not change.
  const MapGeometry& ComputeMapGrid();
  // The grid the cells are drawn on: the plain one, or one with larger
  // cells after FitToVolume.
  const MapGeometry& Geometry() const { return geometry_; }
  // The cells a pass is offered: those of the plain grid, so the clusters
  // per cell stay what they are for the box however large cells are drawn.
  int OfferedCellCount() const { return base_.MapCellCount; }
  // Draws the volume's neededCells cells as large as the box allows, so the
  // rows fill it; drawn cells keep their numbers. `owner` tells the passes
  // of the same drive, which keep the fit, from others (FittedFor).
  void FitToVolume(int neededCells, int owner);
  int FittedFor() const { return fittedFor_; }
  // Back to the plain grid, without cells.
  void ResetFit();
  const std::vector<CellKind>& Cells() const { return cells_; }
  // Replaces every drawn cell (a map shown again at another scale).
  void SetCells(std::vector<CellKind> cells);

  // Discards every drawn cell and clears the box (and any notice).
  void ClearCells();
  // A text shown in the box in place of the map and its legend (why the
  // drive has no map); empty brings the map back.
  void SetNotice(const QString& text);
  // What the box says instead of a map: the notice, or that the box is too
  // small for one row of cells; empty while it shows a map.
  QString ShownText() const;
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
  void UseGeometry(const MapGeometry& g);
  void PaintCell(int cell);

  LegendBox* legend_;
  MapGeometry geometry_;
  MapGeometry base_;
  int fitNeeded_ = 0;
  int fittedFor_ = -1;
  int cellSize_ = 4;
  bool alternative_ = false;
  std::array<QImage, kCellKindCount> patterns_;
  std::vector<CellKind> cells_;
  QImage surface_;
  QString notice_;
  int framed_ = -1;
};

// The pattern of one kind at the given square size.
QImage CellPattern(int kind, int size, bool alternative);

}  // namespace zarnix::app
