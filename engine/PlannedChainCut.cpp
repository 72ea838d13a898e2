#include "engine/PlannedChainCut.h"

#include <algorithm>
#include <utility>

#include "engine/IndexCast.h"

namespace zarnix::engine {

namespace {

class ChainGraph {
 public:
  explicit ChainGraph(const std::vector<ChainMove>& moves)
      : moves_(moves), cut_(moves.size(), false), waitedBy_(moves.size()) {
    for (std::size_t i = 0; i < moves.size(); ++i) {
      for (const std::int32_t d : moves[i].waitsFor) {
        if (Earlier(d, i)) waitedBy_[AsIndex(d)].push_back(static_cast<std::int32_t>(i));
      }
    }
  }

  // The earliest wave of each move, and the waves needed. A parked file's
  // move waits for its park (wave 1), and the moves waiting for the
  // clusters it leaves wait for the park instead.
  std::int32_t Waves(std::vector<std::int32_t>& wave) const {
    wave.assign(moves_.size(), 1);
    std::int32_t most = 0;
    for (std::size_t i = 0; i < moves_.size(); ++i) {
      std::int32_t w = cut_[i] ? 2 : 1;
      for (const std::int32_t d : moves_[i].waitsFor) {
        if (Earlier(d, i)) w = std::max(w, (cut_[AsIndex(d)] ? 1 : wave[AsIndex(d)]) + 1);
      }
      wave[i] = w;
      most = std::max(most, w);
    }
    return most;
  }

  // Per move, the longest chain of moves from it to the end (itself
  // counted); a parked file's move holds up nothing.
  void Heights(std::vector<std::int32_t>& height) const {
    height.assign(moves_.size(), 1);
    for (std::size_t i = moves_.size(); i-- > 0;) {
      if (cut_[i]) continue;
      for (const std::int32_t j : waitedBy_[i]) height[i] = std::max(height[i], height[AsIndex(j)] + 1);
    }
  }

  bool Cut(std::int32_t i) const { return cut_[AsIndex(i)]; }
  void SetCut(const std::vector<std::int32_t>& set, bool on) {
    for (const std::int32_t i : set) cut_[AsIndex(i)] = on;
  }

 private:
  static bool Earlier(std::int32_t d, std::size_t i) { return d >= 0 && AsIndex(d) < i; }

  const std::vector<ChainMove>& moves_;
  std::vector<bool> cut_;
  std::vector<std::vector<std::int32_t>> waitedBy_;
};

}  // namespace

ChainCuts CutChains(const std::vector<ChainMove>& moves, std::int64_t clustersPerWave, int levelsTried,
                    int maxCuts, const std::function<bool(const std::vector<std::int32_t>&)>& takeRoom) {
  ChainGraph graph(moves);
  std::vector<std::int32_t> wave, height, trial;
  ChainCuts out;
  out.waves = graph.Waves(wave);
  for (int cuts = 0; cuts < maxCuts; ++cuts) {
    graph.Heights(height);
    const std::int32_t most = out.waves;
    // Per wave, the moves of the longest chains in it and their clusters;
    // a wave holding one that may not be parked cannot be cut.
    std::vector<std::vector<std::int32_t>> at(AsIndex(most) + 1);
    std::vector<std::int64_t> cost(AsIndex(most) + 1, 0);
    std::vector<bool> cuttable(AsIndex(most) + 1, true);
    for (std::size_t i = 0; i < moves.size(); ++i) {
      if (wave[i] + height[i] - 1 != most) continue;
      const std::size_t k = AsIndex(wave[i]);
      at[k].push_back(static_cast<std::int32_t>(i));
      cost[k] += moves[i].clusters;
      if (!moves[i].cuttable || graph.Cut(static_cast<std::int32_t>(i))) cuttable[k] = false;
    }
    // The first wave waits for nothing and the last holds up nothing:
    // parking either saves no wave.
    std::vector<std::pair<std::int64_t, std::int32_t>> levels;
    for (std::int32_t k = 2; k < most; ++k) {
      if (cuttable[AsIndex(k)] && !at[AsIndex(k)].empty()) levels.push_back({cost[AsIndex(k)], k});
    }
    std::sort(levels.begin(), levels.end());
    // Of the cheapest waves, the one whose parks cost least per wave saved
    // (of equals, the one saving most).
    std::int32_t best = -1;
    std::int64_t bestCost = 0, bestSaved = 0;
    for (std::size_t l = 0; l < levels.size() && l < static_cast<std::size_t>(std::max(levelsTried, 0)); ++l) {
      const std::vector<std::int32_t>& set = at[AsIndex(levels[l].second)];
      graph.SetCut(set, true);
      const std::int64_t saved = most - graph.Waves(trial);
      graph.SetCut(set, false);
      const std::int64_t parkCost = levels[l].first;
      if (saved <= 0 || parkCost > clustersPerWave * saved) continue;
      if (best < 0 || parkCost * bestSaved < bestCost * saved ||
          (parkCost * bestSaved == bestCost * saved && saved > bestSaved)) {
        best = levels[l].second;
        bestCost = parkCost;
        bestSaved = saved;
      }
    }
    if (best < 0 || !takeRoom(at[AsIndex(best)])) break;
    graph.SetCut(at[AsIndex(best)], true);
    out.parked.insert(out.parked.end(), at[AsIndex(best)].begin(), at[AsIndex(best)].end());
    out.waves = graph.Waves(wave);
  }
  return out;
}

}  // namespace zarnix::engine
