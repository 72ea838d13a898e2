#include "app/DriveInfoPanel.h"

#include <QPainter>
#include <numbers>

namespace zarnix::app {
namespace {

constexpr int kScaleLeft = 10;
constexpr int kScaleWidth = 14;
constexpr int kChartCentreX = 120;
constexpr int kChartRadius = 48;
constexpr int kTextX = 172;

int Degrees16(double radians) { return static_cast<int>(radians * 180.0 / std::numbers::pi * 16.0); }

}  // namespace

DriveInfoPanel::DriveInfoPanel(QWidget* parent)
    : QFrame(parent),
      outline_(new QFrame(this)),
      bar_(new QFrame(this)),
      indicator_(new QFrame(this)),
      caption_(new QLabel(this)),
      scaleTop_(new QLabel("100", this)),
      scaleBottom_(new QLabel("0", this)) {
  setObjectName("Text(2)");
  outline_->setObjectName("FragBar(0)");
  bar_->setObjectName("FragBar(1)");
  indicator_->setObjectName("Shape1");
  caption_->setObjectName("Label(2)");
  scaleTop_->setObjectName("Label(0)");
  scaleBottom_->setObjectName("Label1");
  outline_->setFrameShape(QFrame::Box);
  bar_->setAutoFillBackground(true);
  QPalette red = bar_->palette();
  red.setColor(QPalette::Window, Qt::red);
  bar_->setPalette(red);
  indicator_->setAutoFillBackground(true);
  QFont small = font();
  small.setPointSizeF(7.5);
  for (QLabel* l : {caption_, scaleTop_, scaleBottom_}) l->setFont(small);
  ResetFragScale();
}

void DriveInfoPanel::ResetFragScale() {
  scale_ = {};
  bar_->hide();
  outline_->setAutoFillBackground(false);
  caption_->setText("  % frag.");
  // Without a figure the caption stands back, in a grey still dark enough
  // to read on the light blue (a disabled label's grey is not).
  QPalette captionColours = caption_->palette();
  captionColours.setColor(QPalette::WindowText, QColor(0x40, 0x40, 0x40));
  caption_->setPalette(captionColours);
  QPalette p = indicator_->palette();
  p.setColor(QPalette::Window, Qt::black);
  indicator_->setPalette(p);
  resizeEvent(nullptr);
}

void DriveInfoPanel::DrawFragmentationBar(const VolumeSummary& s) { ShowScale(ComputeFragScale(s, outline_->height())); }

void DriveInfoPanel::DrawFragmentationBar(const engine::FragmentationBar& bar) {
  ShowScale(FragScaleOf(bar, outline_->height()));
}

void DriveInfoPanel::ShowScale(const FragScale& scale) {
  scale_ = scale;
  bar_->setVisible(scale_.barShown);
  outline_->setAutoFillBackground(true);
  caption_->setText(QString::number(scale_.percent) + "% frag.");
  QPalette captionColours = caption_->palette();
  captionColours.setColor(QPalette::WindowText, Qt::black);
  caption_->setPalette(captionColours);
  QPalette p = indicator_->palette();
  p.setColor(QPalette::Window, Qt::red);
  indicator_->setPalette(p);
  resizeEvent(nullptr);
  repaint();
}

void DriveInfoPanel::SetFreeChart(std::int64_t totalClusters, std::int64_t freeClusters) {
  chart_ = ComputeFreeChart(totalClusters, freeClusters);
  update();
}

void DriveInfoPanel::ClearDisplay() {
  chart_ = {};
  ResetFragScale();
  update();
}

void DriveInfoPanel::SetScaleTooltips(bool on) {
  const QString tip = on ? QString("Fragmentation scale") : QString();
  for (QWidget* w : {static_cast<QWidget*>(scaleTop_), static_cast<QWidget*>(outline_), static_cast<QWidget*>(bar_)}) {
    w->setToolTip(tip);
  }
}

void DriveInfoPanel::resizeEvent(QResizeEvent*) {
  const int top = 4;
  const int outerHeight = std::max(10, height() - 8);
  outline_->setGeometry(kScaleLeft, top, kScaleWidth, outerHeight);
  const int inner = std::clamp(scale_.innerHeight, 0, std::max(0, outerHeight - 2));
  bar_->setGeometry(kScaleLeft + 1, top + outerHeight - inner - 1, kScaleWidth - 2, inner);
  indicator_->setGeometry(kScaleLeft + kScaleWidth + 4, top, 7, 7);
  scaleTop_->setGeometry(kScaleLeft + kScaleWidth + 14, top - 2, 40, 14);
  scaleBottom_->setGeometry(kScaleLeft + kScaleWidth + 4, top + outerHeight - 28, 40, 14);
  caption_->setGeometry(kScaleLeft + kScaleWidth + 4, top + outerHeight - 14, 70, 14);
}

void DriveInfoPanel::paintEvent(QPaintEvent* e) {
  QFrame::paintEvent(e);
  if (!chart_.drawn || width() <= kChartCentreX - kChartRadius) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const int r = height() / 2 - 3;
  const QColor darkGreen(0x00, 0x60, 0x00), green(0x00, 0xB0, 0x00);
  const QColor darkBlueBorder(0x00, 0x00, 0xC0), darkBlueFill(0x00, 0x00, 0xB0), blue(0x00, 0x00, 0xFF);
  auto disc = [&](int centreY) { return QRect(kChartCentreX - kChartRadius, centreY - kChartRadius / 2, 2 * kChartRadius, kChartRadius); };
  auto pie = [&](int centreY, double from, double to, const QColor& border, const QColor& fill) {
    p.setPen(border);
    p.setBrush(fill);
    p.drawPie(disc(centreY), Degrees16(from), Degrees16(to - from));
  };
  const double full = 6.28318, half = 3.14159;
  // Two lower layers and the top one give the disc its thickness.
  for (const int y : {r + 6, r + 3}) {
    if (chart_.allFree) {
      pie(y, 0.0, full, darkGreen, darkGreen);
      continue;
    }
    if (chart_.angle > half) pie(y, 0.0, chart_.angle, darkGreen, darkGreen);
    pie(y, std::max(chart_.angle, half), full, darkBlueBorder, darkBlueFill);
  }
  if (chart_.allFree) {
    pie(r, 0.0, full, green, green);
  } else {
    pie(r, 0.0, chart_.angle, green, green);
    pie(r, chart_.angle, full, blue, blue);
  }
  p.setPen(Qt::black);
  p.drawText(kTextX, r - 15 + p.fontMetrics().ascent(), QString::number(chart_.percent) + "%" + " " + "Free");
}

}  // namespace zarnix::app
