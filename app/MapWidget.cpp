#include "app/MapWidget.h"

#include <QMouseEvent>
#include <QPainter>

#include "engine/MapModel.h"

namespace zarnix::app {
namespace {

const QColor kMapBackground(0xC0, 0xC0, 0xC0);
const QColor kLegendFrame(0x80, 0x80, 0x80);

}  // namespace

QImage CellPattern(int kind, int size, bool alternative) {
  QImage img(size, size, QImage::Format_RGB32);
  for (int j = 0; j < size; ++j) {
    for (int i = 0; i < size; ++i) {
      img.setPixel(i, j, static_cast<QRgb>(engine::CellPixelColour(static_cast<std::uint8_t>(kind), i, j, alternative) | 0xFF000000u));
    }
  }
  return img;
}

LegendBox::LegendBox(QWidget* parent) : QWidget(parent) {
  setObjectName("legend");
  QFont f("Arial");
  f.setPointSizeF(7.5);
  setFont(f);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, kMapBackground);
  setPalette(p);
}

void LegendBox::SetEntries(std::vector<engine::LegendEntry> entries, bool alternativeColours) {
  entries_ = std::move(entries);
  alternative_ = alternativeColours;
  update();
}

void LegendBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QFontMetrics fm(font());
  const int y = std::max(1, (height() - 5) / 2);
  int x = 4;
  for (const engine::LegendEntry& e : entries_) {
    p.setPen(kLegendFrame);
    p.drawRect(x - 1, y - 1, 6, 6);
    p.drawImage(x, y, CellPattern(e.Kind, 5, alternative_));
    x += 8;
    p.setPen(Qt::black);
    const QString word = QString::fromStdString(e.Word);
    p.drawText(x, y + 5 + (fm.ascent() - 5) / 2 - 1, word);
    x += fm.horizontalAdvance(word) + 4;
  }
}

MapWidget::MapWidget(QWidget* parent) : QWidget(parent), legend_(new LegendBox(this)) {
  setObjectName("picMap");
  QFont f("Arial");
  f.setPointSizeF(6.75);
  setFont(f);
  setCursor(Qt::PointingHandCursor);
  RebuildPatterns();
}

void MapWidget::SetCellSize(int pixels) {
  cellSize_ = std::max(1, pixels);
  geometry_.CellSize = 0;  // patterns follow the next grid
  RebuildPatterns();
}

void MapWidget::SetAlternativeColours(bool on) {
  alternative_ = on;
  RebuildPatterns();
  RebuildSurface();
}

void MapWidget::RebuildPatterns() {
  // Generated at the size in use: a cell larger than the legend's 5-pixel
  // swatches must not pick up its neighbour's pattern.
  const int size = std::max(1, geometry_.CellSize > 0 ? geometry_.CellSize : cellSize_);
  for (int k = 0; k < kCellKindCount; ++k) patterns_[static_cast<std::size_t>(k)] = CellPattern(k, size, alternative_);
}

namespace {

bool SameGrid(const MapGeometry& a, const MapGeometry& b) {
  return a.CellSize == b.CellSize && a.MapTop == b.MapTop && a.MapLeft == b.MapLeft && a.MapColumns == b.MapColumns &&
         a.MapRows == b.MapRows && a.MapCellCount == b.MapCellCount;
}

}  // namespace

const MapGeometry& MapWidget::ComputeMapGrid() {
  const MapGeometry g = zarnix::app::ComputeMapGrid(cellSize_, width(), height(), legend_->height());
  if (SameGrid(g, base_) && fittedFor_ >= 0) {
    // The box did not change: the fitted cells stay as they are.
    FitToVolume(fitNeeded_, fittedFor_);
    return geometry_;
  }
  // Another number of cells means other clusters per cell: what was drawn
  // no longer fits the grid.
  if (g.MapCellCount != geometry_.MapCellCount) cells_.assign(static_cast<std::size_t>(g.MapCellCount), CellKind::Undrawn);
  base_ = g;
  fitNeeded_ = 0;
  fittedFor_ = -1;
  UseGeometry(g);
  return geometry_;
}

void MapWidget::FitToVolume(int neededCells, int owner) {
  const MapGeometry g = GrowCellsToFill(cellSize_, width(), height(), legend_->height(), neededCells);
  fitNeeded_ = neededCells;
  fittedFor_ = owner;
  UseGeometry(g);
}

void MapWidget::ResetFit() {
  fitNeeded_ = 0;
  fittedFor_ = -1;
  cells_.assign(static_cast<std::size_t>(base_.MapCellCount), CellKind::Undrawn);
  UseGeometry(base_);
  RebuildSurface();
}

void MapWidget::UseGeometry(const MapGeometry& g) {
  const bool changed = !SameGrid(g, geometry_);
  const bool sizeChanged = g.CellSize != geometry_.CellSize;
  // Cells keep their numbers when only their size and place change; a grid
  // with fewer cells loses those past its end.
  cells_.resize(static_cast<std::size_t>(g.MapCellCount), CellKind::Undrawn);
  geometry_ = g;
  if (sizeChanged) RebuildPatterns();
  if (changed || surface_.size() != size()) RebuildSurface();
}

void MapWidget::SetCells(std::vector<CellKind> cells) {
  cells.resize(static_cast<std::size_t>(geometry_.MapCellCount), CellKind::Undrawn);
  cells_ = std::move(cells);
  RebuildSurface();
}

void MapWidget::ClearCells() {
  cells_.assign(static_cast<std::size_t>(geometry_.MapCellCount), CellKind::Undrawn);
  SetNotice({});
  RebuildSurface();
}

void MapWidget::SetNotice(const QString& text) {
  notice_ = text;
  legend_->setVisible(notice_.isEmpty());
  update();
}

QString MapWidget::ShownText() const {
  if (!notice_.isEmpty()) return notice_;
  if (geometry_.MapCellCount <= 0) return "The window is too small to show the drive map.";
  return {};
}

void MapWidget::RebuildSurface() {
  surface_ = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
  surface_.fill(kMapBackground);
  for (std::size_t c = 0; c < cells_.size(); ++c) {
    if (cells_[c] != CellKind::Undrawn) PaintCell(static_cast<int>(c));
  }
  update();
}

void MapWidget::PaintCell(int cell) {
  const CellOrigin o = CellPosition(geometry_, cell);
  const int kind = static_cast<int>(cells_[static_cast<std::size_t>(cell)]) & 15;
  QPainter p(&surface_);
  p.drawImage(o.x, o.y, patterns_[static_cast<std::size_t>(kind)]);
}

void MapWidget::DrawCell(int cell, CellKind kind) {
  if (cell < 0 || cell >= geometry_.MapCellCount || isMinimized()) return;
  cells_[static_cast<std::size_t>(cell)] = kind;
  PaintCell(cell);
  const CellOrigin o = CellPosition(geometry_, cell);
  update(o.x, o.y, geometry_.CellSize, geometry_.CellSize);
}

CellKind MapWidget::ShownKind(int cell) const {
  if (cell < 0 || static_cast<std::size_t>(cell) >= cells_.size()) return CellKind::Undrawn;
  return cells_[static_cast<std::size_t>(cell)];
}

QRgb MapWidget::SurfacePixel(int x, int y) const {
  if (!surface_.valid(x, y)) return 0;
  return surface_.pixel(x, y);
}

void MapWidget::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  // The box may have grown before the grid is computed again (a resize
  // while a pass runs): what the surface does not cover is background.
  p.fillRect(e->rect(), kMapBackground);
  p.drawImage(e->rect().topLeft(), surface_, e->rect());
  const QString text = ShownText();
  if (!text.isEmpty()) {
    // Over the whole box when it is a notice; below the legend when the
    // legend still has room and only the cells do not fit.
    const int top = notice_.isEmpty() ? legend_->height() : 0;
    p.fillRect(QRect(0, top, width(), height() - top), kMapBackground);
    p.setPen(Qt::black);
    p.drawText(QRect(6, top + 2, std::max(0, width() - 12), std::max(0, height() - top - 4)),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    return;
  }
  if (framed_ >= 0 && framed_ < geometry_.MapCellCount) {
    const CellOrigin o = CellPosition(geometry_, framed_);
    p.setPen(Qt::black);
    p.drawRect(o.x - 1, o.y - 1, geometry_.CellSize + 1, geometry_.CellSize + 1);
  }
}

void MapWidget::FrameClickedCell(int cell) {
  framed_ = cell;
  update();
}

void MapWidget::resizeEvent(QResizeEvent*) {
  legend_->setGeometry(2, 0, std::max(0, width() - 4), legend_->height());
}

void MapWidget::mousePressEvent(QMouseEvent* e) {
  if (onClick) onClick(static_cast<int>(e->position().x()), static_cast<int>(e->position().y()));
}

}  // namespace zarnix::app
