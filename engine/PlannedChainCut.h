// Cutting the longest chains of a planned placement's moves.
//
// The moves go in waves, each wave after the moves it waits for (those
// that leave the clusters it takes, and the file's own earlier move), and
// every wave costs the mover its barriers. A long chain of moves each
// waiting for the next is cut by parking one file of it first, in space
// free from the start: the park waits for nothing, so the moves waiting
// for the clusters it leaves no longer wait for the rest of the chain.
// Each such park moves the file once more, so cuts are made only where
// they save waves cheaply: all the moves at one wave of every longest
// chain are parked together (a longest chain passes through each of its
// waves, so only such a set shortens all of them), and only while a wave
// saved costs at most a given number of clusters.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace zarnix::engine {

struct ChainMove {
  std::int32_t clusters = 0;
  // The file moves only this once: a park would be its second move, and
  // no file moves more than twice.
  bool cuttable = false;
  // The earlier moves it waits for (positions in the list).
  std::vector<std::int32_t> waitsFor;
};

struct ChainCuts {
  std::vector<std::int32_t> parked;  // moves whose files are parked first
  std::int32_t waves = 0;            // waves needed with those parks
};

// moves: in an order where each move comes after those it waits for.
// takeRoom is asked for the places of a set of parks at once: true when
// it found (and took) room for all of them, false when for none.
ChainCuts CutChains(const std::vector<ChainMove>& moves, std::int64_t clustersPerWave, int levelsTried,
                    int maxCuts, const std::function<bool(const std::vector<std::int32_t>&)>& takeRoom);

}  // namespace zarnix::engine
