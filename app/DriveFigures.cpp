#include "app/DriveFigures.h"

#include <algorithm>
#include <cmath>

namespace zarnix::app {

FragScale ComputeFragScale(const VolumeSummary& s, int outerHeight) {
  FragScale f;
  const std::int64_t n = static_cast<std::int64_t>(s.FragmentedCount != 0 ? s.FragmentedCount : s.FragmentedLeft) +
                         s.FragmentedFixed + s.FragmentedFolders;
  if (n > 0 && n < s.ChainCount) {
    f.percent = static_cast<int>(n * 100 / s.ChainCount);
    const double h = static_cast<double>(std::max(0, outerHeight - 4)) * static_cast<double>(n) /
                         static_cast<double>(s.ChainCount) + 3.5;
    f.innerHeight = static_cast<int>(std::nearbyint(h));  // halves to even
  }
  f.barShown = n > 0;
  return f;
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
