// The cut of the longest chains of a plan's moves: which files are parked
// first, and the waves the moves then need.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/PlannedChainCut.h"

using namespace zarnix::engine;

namespace {

// Chains of moves, each move waiting for the one before it in its chain
// (it takes the clusters that one leaves); the chains follow each other
// in the list. Every file moves only once unless listed in twice.
std::vector<ChainMove> Chains(const std::vector<std::vector<std::int32_t>>& sizes,
                              const std::vector<std::int32_t>& twice = {}) {
  std::vector<ChainMove> moves;
  for (const std::vector<std::int32_t>& chain : sizes) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
      ChainMove m;
      m.clusters = chain[i];
      m.cuttable = true;
      if (i > 0) m.waitsFor.push_back(static_cast<std::int32_t>(moves.size()) - 1);
      moves.push_back(m);
    }
  }
  for (const std::int32_t i : twice) moves[static_cast<std::size_t>(i)].cuttable = false;
  return moves;
}

struct CutCase {
  const char* name;
  std::vector<ChainMove> moves;
  std::int64_t clustersPerWave;
  std::vector<std::int32_t> parked;
  std::int32_t waves;
};

const std::vector<std::int32_t> kLongWithSmallMiddle{50, 50, 50, 50, 1, 50, 50, 50, 50};
const std::vector<std::int32_t> kLong{50, 50, 50, 50, 50, 50, 50, 50, 50};

TEST(PlannedChainCut, ParksOnlyWhereAWaveSavedCostsLittleAndNeverAFileTwice) {
  const std::vector<CutCase> cases{
      // The small file in the middle splits the chain of 9 into two of 5
      // (its own move now waits for its park as well).
      {"SmallFileHalvesAChain", Chains({kLongWithSmallMiddle}), 10, {4}, 5},
      {"NoWaveIsWorthAnyCluster", Chains({kLongWithSmallMiddle}), 0, {}, 9},
      {"AFileMovedTwiceAlreadyIsNotParked", Chains({kLongWithSmallMiddle}, {4}), 10, {}, 9},
      // Equal chains side by side: only cutting both saves a wave.
      {"ParallelChainsAreCutTogether", Chains({kLongWithSmallMiddle, kLongWithSmallMiddle}), 10, {4, 13}, 5},
      {"CuttingOneOfTwoEqualChainsSavesNothing", Chains({kLongWithSmallMiddle, kLong}), 10, {}, 9},
      // The cheapest file (near the start) saves one wave; the next one up
      // in the middle saves four for a little more, and is the better buy.
      {"CheapestPerWaveSavedNotCheapest", Chains({{50, 1, 50, 50, 3, 50, 50, 50, 50}}), 10, {4}, 5},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ChainCuts cuts = CutChains(c.moves, c.clustersPerWave, 8, 64, [](const std::vector<std::int32_t>&) {
      return true;
    });
    EXPECT_EQ(cuts.parked, c.parked);
    EXPECT_EQ(cuts.waves, c.waves);
  }
}

TEST(PlannedChainCut, WithoutRoomToParkTheWholeSetNothingIsParked) {
  std::vector<std::vector<std::int32_t>> asked;
  const ChainCuts cuts = CutChains(Chains({kLongWithSmallMiddle, kLongWithSmallMiddle}), 10, 8, 64,
                                   [&asked](const std::vector<std::int32_t>& set) {
                                     asked.push_back(set);
                                     return false;
                                   });
  EXPECT_TRUE(cuts.parked.empty());
  EXPECT_EQ(cuts.waves, 9);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (std::vector<std::int32_t>{4, 13}));
}

}  // namespace
