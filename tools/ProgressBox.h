// The tools window's progress box: a strip filled in dark blue to the
// value last drawn.
#pragma once

#include <QPainter>
#include <QWidget>
#include <algorithm>

namespace zarnix::tools {

class ProgressBox final : public QWidget {
 public:
  explicit ProgressBox(QWidget* parent) : QWidget(parent) {}
  void SetValue(int v) {
    value_ = std::clamp(v, 0, 100);
    repaint();
  }
  int Value() const { return value_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (value_ > 0) p.fillRect(QRect(0, 1, width() * value_ / 100, height() - 2), QColor(0, 0, 0x80));
  }

 private:
  int value_ = 0;
};

}  // namespace zarnix::tools
