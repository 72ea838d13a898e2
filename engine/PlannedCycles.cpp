// The planned placement's cycle breaking, for the rehearsal's rounds in
// which every move waits: the groups of moves waiting only for one
// another (each holds a cycle), the move of each group whose blockers cost
// least to clear, and clearing them: a blocker takes the free target of a
// held-back move of its size when one is early enough, else it is parked
// past the packed end. It keeps the park costs of the targets current as
// files move or are exchanged.
#include "engine/PlannedPlacementPlanner.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace zarnix::engine::planned {

namespace {

// Rounds with every move waiting that reuse the groups of moves waiting
// only for each other found before (see SelfWaitingGroups). A round only
// takes moves out of the graph of who waits for whom, so such a group
// still waits only for itself later, though part of it may by then no
// longer lie on a cycle. Measured on the fragmented 2 GiB FAT32 volume:
// finding the groups afresh every round took half the planning time, and
// 16 planned the same moves in 0.38 s of CPU instead of 0.49 s.
constexpr int kGroupRounds = 16;
// A blocker takes the free target of a held-back move of its size only
// when that target was free this many waves before the latest wave the
// moves so far need: the blocker, and the moves waiting for it, then fit
// in the waves (and barriers) the plan needs anyway. Measured on the
// fragmented 2 GiB FAT32 volume with the chains cut (PlannedWaves.cpp):
// 8 needed 83 waves for 151,036 clusters, 12 70 for 151,530, 16 67 for
// 151,868, 0 91 for 151,347; a slack no plan reaches (no exchange at all)
// parks 3,200 files (65 waves for 156,069 clusters).
constexpr std::int32_t kExchangeWaveSlack = 12;

}  // namespace

// The files in the way of one target go to a temporary place first (their
// one extra move). False when one of them cannot.
bool Planner::ParkBlockersOf(std::int32_t mover) {
  for (std::size_t k = 0; k < occupants_[AsIndex(mover)].size(); ++k) {
    const std::int32_t x = occupants_[AsIndex(mover)][k];
    Mover& v = movers_[AsIndex(x)];
    if (movers_[AsIndex(mover)].blockedClusters <= 0) break;
    if (v.moves != 0) continue;  // already left its first place
    if (v.done) return false;    // could not move: stays in the way
    const std::int32_t partner = TakeDeferred(v.clusters);
    if (partner >= 0) {
      ExchangeFiles(x, partner);
      movers_[AsIndex(partner)].done = true;
      if (!MoveTo(partner, movers_[AsIndex(partner)].target)) return false;
      continue;
    }
    const std::int64_t temp = TempPlaceFor(v.clusters);
    if (temp < 0 || !MoveTo(x, temp)) return false;
  }
  return movers_[AsIndex(mover)].blockedClusters <= 0;
}

// A held-back move of the given size still to be made, the one whose
// target was free earliest; -1 when none is.
std::int32_t Planner::TakeDeferred(std::int32_t clusters) {
  const auto it = deferred_.find(clusters);
  if (it == deferred_.end()) return -1;
  while (!it->second.empty()) {
    const auto [wave, w] = *it->second.begin();
    if (wave + kExchangeWaveSlack > maxWave_) return -1;
    it->second.erase(it->second.begin());
    if (!movers_[AsIndex(w)].done && movers_[AsIndex(w)].moves == 0) return w;
  }
  return -1;
}

// Exchanges the files (and where they lie) of two movers of one size that
// have not moved yet; each keeps its target. The index of who holds up
// whom follows the files.
void Planner::ExchangeFiles(std::int32_t a, std::int32_t b) {
  AdjustParkCosts(a, -1);
  AdjustParkCosts(b, -1);
  for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
    for (const std::int32_t t : blocks_[AsIndex(from)]) {
      for (std::int32_t& o : occupants_[AsIndex(t)]) {
        if (o == from) o = -to - 1;  // marked, so the second pass leaves it
      }
    }
  }
  for (const std::int32_t x : {a, b}) {
    for (const std::int32_t t : blocks_[AsIndex(x)]) {
      for (std::int32_t& o : occupants_[AsIndex(t)]) {
        if (o < 0) o = -o - 1;
      }
    }
  }
  std::swap(blocks_[AsIndex(a)], blocks_[AsIndex(b)]);
  SwapFiles(movers_[AsIndex(a)], movers_[AsIndex(b)]);
  swaps_.push_back({a, b});
  AdjustParkCosts(a, 1);
  AdjustParkCosts(b, 1);
}

// Takes a mover that has not moved yet out of (sign -1) or into (sign 1)
// the park costs of the targets it lies in.
void Planner::AdjustParkCosts(std::int32_t mover, std::int64_t sign) {
  const Mover& v = movers_[AsIndex(mover)];
  if (v.moves != 0) return;
  for (const std::int32_t t : blocks_[AsIndex(mover)]) parkCost_[AsIndex(t)] += sign * v.clusters;
}

void Planner::SwapFiles(Mover& a, Mover& b) {
  std::swap(a.file, b.file);
  std::swap(a.source, b.source);
}

// What parking a mover's blockers costs: each goes whole, however little
// of it lies in the target.
std::int64_t Planner::ParkCost(std::int32_t mover) const { return parkCost_[AsIndex(mover)]; }

// When every move waits: the groups of waiting moves that wait, through
// one another, only for moves of their own group (or for files with no
// target, which only parking moves). Each holds at least one cycle, which
// only a park breaks; a waiting move outside them waits for such a group
// and goes once the group is undone.
std::vector<std::vector<std::int32_t>> Planner::SelfWaitingGroups() const {
  const auto waits = [this](std::int32_t x) {
    const Mover& v = movers_[AsIndex(x)];
    return !v.done && v.target >= 0 && v.moves == 0 && v.blockedClusters > 0;
  };
  // The strongly connected groups of "waits for" (Tarjan's walk, with an
  // explicit stack: the groups can hold thousands of moves).
  std::vector<std::int32_t> sccIndex(movers_.size(), -1), sccLow(movers_.size(), 0), sccGroup(movers_.size(), -1);
  std::vector<std::int32_t> sccStack;
  std::vector<bool> sccOnStack(movers_.size(), false);
  std::vector<std::vector<std::int32_t>> groups;
  std::vector<std::pair<std::int32_t, std::size_t>> walk;  // move, next occupant to look at
  std::int32_t counter = 0;
  const auto enter = [&](std::int32_t x) {
    sccIndex[AsIndex(x)] = sccLow[AsIndex(x)] = counter++;
    sccStack.push_back(x);
    sccOnStack[AsIndex(x)] = true;
    walk.push_back({x, 0});
  };
  for (const auto& [blocked, root] : waiting_) {
    if (sccIndex[AsIndex(root)] >= 0) continue;
    enter(root);
    while (!walk.empty()) {
      const std::int32_t v = walk.back().first;
      const std::vector<std::int32_t>& in = occupants_[AsIndex(v)];
      if (walk.back().second < in.size()) {
        const std::int32_t x = in[walk.back().second++];
        if (!waits(x)) continue;
        if (sccIndex[AsIndex(x)] < 0) {
          enter(x);
        } else if (sccOnStack[AsIndex(x)]) {
          sccLow[AsIndex(v)] = std::min(sccLow[AsIndex(v)], sccIndex[AsIndex(x)]);
        }
        continue;
      }
      walk.pop_back();
      if (!walk.empty()) {
        const std::int32_t parent = walk.back().first;
        sccLow[AsIndex(parent)] = std::min(sccLow[AsIndex(parent)], sccLow[AsIndex(v)]);
      }
      if (sccLow[AsIndex(v)] != sccIndex[AsIndex(v)]) continue;
      std::vector<std::int32_t> group;
      std::int32_t x = -1;
      do {
        x = sccStack.back();
        sccStack.pop_back();
        sccOnStack[AsIndex(x)] = false;
        sccGroup[AsIndex(x)] = static_cast<std::int32_t>(groups.size());
        group.push_back(x);
      } while (x != v);
      groups.push_back(std::move(group));
    }
  }
  std::erase_if(groups, [&](const std::vector<std::int32_t>& group) {
    for (const std::int32_t v : group) {
      for (const std::int32_t x : occupants_[AsIndex(v)]) {
        if (waits(x) && sccGroup[AsIndex(x)] != sccGroup[AsIndex(v)]) return true;
      }
    }
    return false;
  });
  return groups;
}

// Per group of moves waiting only for themselves, the move whose blockers
// cost least to park for each cluster of its own it lets move. One per
// group: its move sets the rest of the group going or leaves a smaller
// group for the next round, and parking for a second move of the group
// at once would park files that would have moved anyway. The groups are
// found afresh every kGroupRounds rounds, or when none of the kept ones
// still waits.
std::vector<std::int32_t> Planner::CheapestToFree() {
  for (int pass = 0; pass < 2; ++pass) {
    if (groups_.empty() || pass > 0 || ++groupRounds_ >= kGroupRounds) {
      groups_ = SelfWaitingGroups();
      groupRounds_ = 0;
    }
    std::vector<std::int32_t> out;
    for (const std::vector<std::int32_t>& group : groups_) {
      std::int32_t best = -1;
      double bestCost = 0;
      for (const std::int32_t w : group) {
        const Mover& v = movers_[AsIndex(w)];
        if (v.done || v.blockedClusters <= 0) continue;
        const double cost = static_cast<double>(ParkCost(w)) / v.clusters;
        if (best < 0 || cost < bestCost) {
          best = w;
          bestCost = cost;
        }
      }
      if (best >= 0) out.push_back(best);
    }
    if (!out.empty()) return out;
  }
  return {};
}

}  // namespace zarnix::engine::planned
