#include "app/MapGeometry.h"

#include <gtest/gtest.h>

#include "app/DriveFigures.h"
#include "app/MapWidget.h"
#include "engine/MapModel.h"

namespace zarnix::app {
namespace {

TEST(MapGeometry, CellSizeFollowsTheScreenResolution) {
  EXPECT_EQ(UnitsPerPixel(96.0), 15);
  EXPECT_EQ(UnitsPerPixel(120.0), 12);
  EXPECT_EQ(UnitsPerPixel(0.0), 15);  // a display that reports nothing
  EXPECT_EQ(CellSizeFor(15), 4);
  EXPECT_EQ(CellSizeFor(12), 5);
  EXPECT_EQ(CellSizeFor(6), 10);
  EXPECT_EQ(CellSizeFor(100), 1);
}

TEST(MapGeometry, ColumnsAndMarginOfWideBoxes) {
  // Pitch 5: 1003 pixels give 200 columns and no margin; 1004 the same
  // (the remainder 1 halves to 0); 1005 leaves a margin of 1.
  const std::tuple<int, int, int> cases[] = {{1003, 200, 0}, {1004, 200, 0}, {1005, 200, 1}, {1008, 201, 0}};
  for (const auto& [width, columns, left] : cases) {
    SCOPED_TRACE(width);
    const MapGeometry g = ComputeMapGrid(4, width, 400, 15);
    EXPECT_EQ(g.MapColumns, columns);
    EXPECT_EQ(g.MapLeft, left);
    EXPECT_EQ(g.MapTop, 16);
    EXPECT_EQ(g.MapRows, (400 - 3 - 16) / 5);
  }
}

TEST(MapGeometry, LargeBoxIsLimitedTo32500Cells) {
  const MapGeometry g = ComputeMapGrid(4, 3000, 2000, 15);
  EXPECT_GT(g.MapColumns * g.MapRows, 32500);
  EXPECT_EQ(g.MapCellCount, 32500);
}

TEST(MapGeometry, BoxTooSmallForOneRowHasNoCells) {
  const std::tuple<int, int, int> cases[] = {
      {0, 0, 15}, {2, 200, 15}, {200, 19, 15}, {200, 20, 15}, {-50, -50, 15}, {6, 200, 15}, {200, 3, 0}};
  for (const auto& [w, h, legend] : cases) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    const MapGeometry g = ComputeMapGrid(4, w, h, legend);
    EXPECT_EQ(g.MapCellCount, 0);
    EXPECT_GE(g.MapColumns, 0);
    EXPECT_GE(g.MapRows, 0);
    EXPECT_GE(g.MapLeft, 0);
    EXPECT_EQ(CellAtPixel(g, 1, 1), -1);
    EXPECT_EQ(ClustersPerCellFor(100000, g.MapCellCount), 0);
  }
  // One pixel more than the legend, border and one pitch: exactly one row.
  EXPECT_EQ(ComputeMapGrid(4, 200, 16 + 3 + 5, 15).MapRows, 1);
}

TEST(MapGeometry, ClickedPixelSnapsToItsCell) {
  const MapGeometry g = ComputeMapGrid(4, 1005, 100, 15);  // left margin 1, top 16
  ASSERT_EQ(g.MapLeft, 1);
  EXPECT_EQ(CellAtPixel(g, 1, 16), 0);
  EXPECT_EQ(CellAtPixel(g, 5, 20), 0);    // inside the gap after cell 0
  EXPECT_EQ(CellAtPixel(g, 6, 16), 1);
  EXPECT_EQ(CellAtPixel(g, 1, 21), g.MapColumns);
  EXPECT_EQ(CellAtPixel(g, 0, 16), -1);   // left of the grid
  EXPECT_EQ(CellAtPixel(g, 1 + 5 * 200, 16), -1);  // right of the last column
  EXPECT_EQ(CellAtPixel(g, 1, 15), -1);   // on the legend
  EXPECT_EQ(CellAtPixel(g, 1, 16 + 5 * g.MapRows), -1);  // below the last row
  const CellOrigin o = CellPosition(g, g.MapColumns + 2);
  EXPECT_EQ(o.x, 1 + 10);
  EXPECT_EQ(o.y, 16 + 5);
}

TEST(MapGeometry, WholeVolumeFitsTheOfferedCells) {
  EXPECT_EQ(ClustersPerCellFor(999, 1000), 1);
  EXPECT_EQ(ClustersPerCellFor(1000, 1000), 2);
  EXPECT_EQ(ClustersPerCellFor(0, 1000), 1);
  EXPECT_EQ(ClustersPerCellFor(268435445, 32500), 268435445 / 32500 + 1);
}

// A cell bigger than the legend's 5-pixel swatch still shows only its own
// kind's pattern, in every pixel.
TEST(CellPattern, GeneratedAtTheCellSizeInUse) {
  for (const int size : {1, 4, 5, 6, 9}) {
    for (const int kind : {1, 2, 4, 9, 10, 11, 12, 13, 14, 15}) {
      const QImage img = CellPattern(kind, size, false);
      ASSERT_EQ(img.width(), size);
      ASSERT_EQ(img.height(), size);
      for (int j = 0; j < size; ++j) {
        for (int i = 0; i < size; ++i) {
          ASSERT_EQ(img.pixel(i, j) & 0xFFFFFFu, engine::CellPixelColour(static_cast<std::uint8_t>(kind), i, j, false))
              << "kind " << kind << " size " << size << " at " << i << "," << j;
        }
      }
    }
  }
}

TEST(DriveFigures, FragmentationScale) {
  VolumeSummary s;
  s.ChainCount = 200;
  s.FragmentedCount = 50;
  FragScale f = ComputeFragScale(s, 104);
  EXPECT_EQ(f.percent, 25);
  EXPECT_EQ(f.innerHeight, 28);  // 100 * 50 / 200 + 3.5 = 28.5, halves to even
  EXPECT_TRUE(f.barShown);
  s.FragmentedFixed = 20;  // fixed files are inside FragmentedCount, not added again
  EXPECT_EQ(ComputeFragScale(s, 104).percent, 25);
  s.FragmentedFixed = 0;
  s.FragmentedCount = 200;  // every chain fragmented: a full bar, not an empty one
  f = ComputeFragScale(s, 104);
  EXPECT_EQ(f.percent, 100);
  EXPECT_EQ(f.innerHeight, 104);
  s.FragmentedCount = 0;
  s.FragmentedLeft = 3;  // a summary comes after the moves: what they left undone no longer counts
  s.FragmentedFixed = 1;
  EXPECT_EQ(ComputeFragScale(s, 104).percent, 0);
  s = {};
  EXPECT_FALSE(ComputeFragScale(s, 104).barShown);
}

TEST(DriveFigures, FreeChart) {
  EXPECT_FALSE(ComputeFreeChart(0, 0).drawn);
  const FreeChart all = ComputeFreeChart(1000, 1000);
  EXPECT_TRUE(all.allFree);
  EXPECT_EQ(all.percent, 100);
  EXPECT_DOUBLE_EQ(all.angle, 6.26);
  EXPECT_DOUBLE_EQ(ComputeFreeChart(1000, 0).angle, 0.02);
  EXPECT_EQ(ComputeFreeChart(3, 2).percent, 67);
}

}  // namespace
}  // namespace zarnix::app
