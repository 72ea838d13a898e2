#include "app/MapWidget.h"

#include <QMouseEvent>
#include <QPainter>

namespace zarnix::app {
namespace {

const QColor kMapBackground(0xC0, 0xC0, 0xC0);
const QColor kLegendFrame(0x80, 0x80, 0x80);


}  // namespace

QImage CellPattern(int kind, int size, bool alternative) {
  QImage img(size, size, QImage::Format_RGB32);
  for (int j = 0; j < size; ++j) {
    for (int i = 0; i < size; ++i) {
      img.setPixel(i, j, static_cast<QRgb>(CellPixelColour(kind, i, j, alternative) | 0xFF000000u));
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

void LegendBox::SetOptions(const LegendOptions& o, bool alternativeColours) {
  options_ = o;
  alternative_ = alternativeColours;
  update();
}

void LegendBox::paintEvent(QPaintEvent*) {
  struct Entry {
    int kind;
    const char* word;
    bool shown;
  };
  const LegendOptions& o = options_;
  std::vector<Entry> entries = {
      {15, "Empty ", true},
      {1, "Partial ", true},
      {9, "Full ", true},
      {4, "Fixed ", o.fullAnalysis},
  };
  if (o.ntEdition) {
    entries.push_back({2, "Page ", o.fullAnalysis || !o.hasNtfsDrive});
    entries.push_back({10, "Mft ", o.isNtfs});
    entries.push_back({12, "Frag ", o.fullAnalysis});
  } else {
    entries.push_back({2, "Swap ", true});
    entries.push_back({12, "Frag ", true});
  }
  entries.push_back({11, "Moving ", o.showMoves});
  entries.push_back({14, "To ", o.showMoves});

  QPainter p(this);
  const QFontMetrics fm(font());
  const int y = std::max(1, (height() - 5) / 2);
  int x = 4;
  for (const Entry& e : entries) {
    if (!e.shown) continue;
    p.setPen(kLegendFrame);
    p.drawRect(x - 1, y - 1, 6, 6);
    p.drawImage(x, y, CellPattern(e.kind, 5, alternative_));
    x += 8;
    p.setPen(Qt::black);
    const QString word = QString::fromLatin1(e.word);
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
  for (int k = 0; k < kCellKindCount; ++k) patterns_[static_cast<std::size_t>(k)] = CellPattern(k, cellSize_, alternative_);
}

const MapGeometry& MapWidget::ComputeMapGrid() {
  const MapGeometry g = zarnix::app::ComputeMapGrid(cellSize_, width(), height(), legend_->height());
  const bool countChanged = g.MapCellCount != geometry_.MapCellCount;
  geometry_ = g;
  if (countChanged) cells_.assign(static_cast<std::size_t>(g.MapCellCount), CellKind::Unset);
  RebuildSurface();
  return geometry_;
}

void MapWidget::ClearCells() {
  cells_.assign(static_cast<std::size_t>(geometry_.MapCellCount), CellKind::Unset);
  RebuildSurface();
}

void MapWidget::RebuildSurface() {
  surface_ = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
  surface_.fill(kMapBackground);
  for (std::size_t c = 0; c < cells_.size(); ++c) {
    if (cells_[c] != CellKind::Unset) PaintCell(static_cast<int>(c));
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
  if (cell < 0 || static_cast<std::size_t>(cell) >= cells_.size()) return CellKind::Unset;
  return cells_[static_cast<std::size_t>(cell)];
}

QRgb MapWidget::SurfacePixel(int x, int y) const {
  if (!surface_.valid(x, y)) return 0;
  return surface_.pixel(x, y);
}

void MapWidget::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.drawImage(e->rect(), surface_, e->rect());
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
