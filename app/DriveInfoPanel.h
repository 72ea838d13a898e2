// The drive information box `Text(2)`: the fragmentation scale (outline
// `FragBar(0)`, red bar `FragBar(1)`, indicator `Shape1`, caption
// `Label(2)`) and the free-space chart painted on the box itself.
#pragma once

#include <QFrame>
#include <QLabel>

#include "app/DriveFigures.h"

namespace zarnix::app {

class DriveInfoPanel : public QFrame {
 public:
  explicit DriveInfoPanel(QWidget* parent);

  void ResetFragScale();
  void DrawFragmentationBar(const VolumeSummary& s);
  void DrawFragmentationBar(const engine::FragmentationBar& bar);
  void SetFreeChart(std::int64_t totalClusters, std::int64_t freeClusters);
  void ClearDisplay();
  void SetScaleTooltips(bool on);
  const FreeChart& Chart() const { return chart_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void ShowScale(const FragScale& scale);
  QFrame* outline_;
  QFrame* bar_;
  QFrame* indicator_;
  QLabel* caption_;
  QLabel* scaleTop_;
  QLabel* scaleBottom_;
  FreeChart chart_;
  FragScale scale_;
};

}  // namespace zarnix::app
