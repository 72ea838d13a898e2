#include "app/DriveFigures.h"

#include <algorithm>
#include <cmath>

#include "engine/MapModel.h"

namespace zarnix::app {

FragScale FragScaleOf(const engine::FragmentationBar& bar, int outerHeight) {
  FragScale f;
  f.percent = bar.Percent;
  f.innerHeight = engine::FragmentationBarInnerHeight(outerHeight, bar);
  f.barShown = bar.Shown;
  return f;
}

FragScale ComputeFragScale(const VolumeSummary& s, int outerHeight) {
  // The engine's figure, so the window shows what the command line prints.
  return FragScaleOf(engine::FragmentationBarFrom({s.FragmentedCount, s.FragmentedLeft, s.FragmentedFixed,
                                                    s.FragmentedFolders, s.ChainCount}),
                     outerHeight);
}

FreeChart ComputeFreeChart(std::int64_t totalClusters, std::int64_t freeClusters) {
  FreeChart c;
  if (totalClusters <= 0) return c;
  c.drawn = true;
  const double f = std::clamp(static_cast<double>(freeClusters) / static_cast<double>(totalClusters), 0.0, 1.0);
  c.percent = static_cast<int>(std::nearbyint(f * 100.0));
  c.allFree = freeClusters >= totalClusters;
  c.angle = std::clamp(f * 6.28318, 0.02, 6.26);
  return c;
}

}  // namespace zarnix::app
