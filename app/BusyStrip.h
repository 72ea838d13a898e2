// The busy indicator strip `Text(3)`: a green block that walks along the
// strip while a full analysis runs, advanced at most every 225 ms.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>

namespace zarnix::app {

class BusyStrip : public QWidget {
 public:
  explicit BusyStrip(QWidget* parent);
  void ResetBusyIndicator();
  // nowMs: the tick count; does nothing when the last step was 224 ms or
  // less ago.
  void PulseBusyIndicator(std::uint64_t nowMs);
  int Position() const { return position_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QImage strip_;
  int position_ = 0;
  std::uint64_t lastPulse_ = 0;
  bool pulsedOnce_ = false;
};

}  // namespace zarnix::app
