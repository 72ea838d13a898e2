// The fragmentation caption's percentage: fragmented chains of all chains,
// rounded to a whole number as the caption shows it.
#include <gtest/gtest.h>

#include "engine/EngineState.h"
#include "engine/MapModel.h"

namespace zarnix::engine {
namespace {

TEST(FragmentationPercent, IsRoundedToTheNearestWholeNumber) {
  struct Case {
    std::int32_t fragmented;
    std::int32_t chains;
    std::int32_t percent;
  };
  const Case cases[] = {
      {89, 223, 40},   // 39.9
      {1, 3, 33},      // 33.3
      {2, 3, 67},      // 66.7
      {1, 200, 1},     // 0.5: halves go up
      {1, 201, 0},     // 0.497
      {3, 8, 38},      // 37.5
      {223, 223, 100},
      {0, 223, 0},
  };
  for (const Case& c : cases) {
    EngineState s;
    s.FragmentedCount = c.fragmented;
    s.ChainCount = c.chains;
    EXPECT_EQ(FragmentationBarOf(s).Percent, c.percent) << c.fragmented << " of " << c.chains;
  }
}

}  // namespace
}  // namespace zarnix::engine
