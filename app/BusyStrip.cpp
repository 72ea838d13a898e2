#include "app/BusyStrip.h"

#include <QPainter>

namespace zarnix::app {
namespace {
const QColor kStripBackground(0xC0, 0xD0, 0xFF);
const QColor kBlock(0x00, 0xC0, 0x00);
}  // namespace

BusyStrip::BusyStrip(QWidget* parent) : QWidget(parent) {
  setObjectName("Text(3)");
  ResetBusyIndicator();
}

void BusyStrip::ResetBusyIndicator() {
  strip_ = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
  strip_.fill(kStripBackground);
  position_ = 0;
  pulsedOnce_ = false;
  update();
}

void BusyStrip::PulseBusyIndicator(std::uint64_t nowMs) {
  if (pulsedOnce_ && nowMs - lastPulse_ <= 224) return;
  pulsedOnce_ = true;
  lastPulse_ = nowMs;
  QPainter p(&strip_);
  const int old = position_ - 15;
  if (old >= 0 && old < strip_.width()) p.fillRect(old, 0, 3, strip_.height(), kStripBackground);
  if (position_ > strip_.width() - 15) position_ = 0;
  p.fillRect(position_, 0, 3, strip_.height(), kBlock);
  position_ += 5;
  p.end();
  repaint();
}

void BusyStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, strip_);
}

void BusyStrip::resizeEvent(QResizeEvent*) { ResetBusyIndicator(); }

}  // namespace zarnix::app
