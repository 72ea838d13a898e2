// Figures the drive information panel shows: the fragmentation scale and
// the free-space chart. Pure arithmetic, so each can be checked alone.
#pragma once

#include <cstdint>

#include "app/DriveEngine.h"

namespace zarnix::app {

struct FragScale {
  int percent = 0;
  int innerHeight = 2;  // pixels of the red bar inside the outline
  bool barShown = false;
};

// The engine's fragmentation figure in pixels of a bar this high.
FragScale FragScaleOf(const engine::FragmentationBar& bar, int outerHeight);
// The same for the counters a pass left in its summary.
FragScale ComputeFragScale(const VolumeSummary& s, int outerHeight);

struct FreeChart {
  bool drawn = false;  // false when the drive size is unknown
  int percent = 0;
  double angle = 0.0;  // radians of the free slice, 0.02 .. 6.26
  bool allFree = false;
};

FreeChart ComputeFreeChart(std::int64_t totalClusters, std::int64_t freeClusters);

}  // namespace zarnix::app
