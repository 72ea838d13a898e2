// The planned placement's rehearsal: the moves that reach the layout,
// made on the model first. It indexes who waits for whom (which movers'
// clusters lie in each target), lets each move go once its target is
// free, holds back moves nothing waits for, tracks the wave each cluster
// is left in and the room past the packed end where files may be parked.
// When every move waits, the cycle breaking of PlannedCycles.cpp picks
// what to park. A plan that would run out of room is not begun.
#include "engine/PlannedPlacementPlanner.h"

#include <algorithm>
#include <map>
#include <vector>

namespace zarnix::engine::planned {

// Which movers' clusters lie in each target now: a move waits until they
// have left.
void Planner::IndexBlockers() {
  occupants_.assign(movers_.size(), {});
  blocks_.assign(movers_.size(), {});
  deferred_.clear();
  swaps_.clear();
  groups_.clear();
  groupRounds_ = 0;
  leftInWave_.assign(AsIndex(s_.LastCluster) + 1, 0);
  moverWave_.assign(movers_.size(), 0);
  maxWave_ = 0;
  for (std::size_t x = 0; x < movers_.size(); ++x) {
    const Mover& v = movers_[x];
    if (v.done) continue;
    for (std::size_t i = 0; i < v.source.Count(); ++i) {
      const std::int64_t a = v.source.Starts[i];
      const std::int64_t b = a + v.source.Lengths[i];
      auto it = targetAt_.upper_bound(a);
      if (it != targetAt_.begin()) --it;
      for (; it != targetAt_.end() && it->first < b; ++it) {
        Mover& w = movers_[AsIndex(it->second)];
        const std::int64_t overlap = std::min(b, w.target + w.clusters) - std::max(a, w.target);
        if (overlap <= 0) continue;
        w.blockedClusters += overlap;
        std::vector<std::int32_t>& in = occupants_[AsIndex(it->second)];
        if (in.empty() || in.back() != static_cast<std::int32_t>(x)) {
          in.push_back(static_cast<std::int32_t>(x));
          blocks_[x].push_back(it->second);
        }
      }
    }
  }
  parkCost_.assign(movers_.size(), 0);
  for (std::size_t t = 0; t < movers_.size(); ++t) {
    for (const std::int32_t x : occupants_[t]) {
      if (movers_[AsIndex(x)].moves == 0) parkCost_[t] += movers_[AsIndex(x)].clusters;
    }
  }
  for (std::size_t w = 0; w < movers_.size(); ++w) {
    const Mover& v = movers_[w];
    if (v.done || v.target < 0) continue;
    if (v.blockedClusters == 0) {
      nextWave_.push_back(static_cast<std::int32_t>(w));
    } else {
      waiting_.insert({v.blockedClusters, static_cast<std::int32_t>(w)});
    }
  }
}

void Planner::Reblock(std::int32_t mover, std::int64_t delta) {
  Mover& w = movers_[AsIndex(mover)];
  if (w.done) return;
  waiting_.erase({w.blockedClusters, mover});
  w.blockedClusters += delta;
  if (w.blockedClusters <= 0) {
    nextWave_.push_back(mover);
  } else {
    waiting_.insert({w.blockedClusters, mover});
  }
}

// Clusters a move left: the targets they lay in wait for less.
void Planner::Release(const RunList& runs) {
  for (std::size_t i = 0; i < runs.Count(); ++i) {
    const std::int64_t a = runs.Starts[i];
    const std::int64_t b = a + runs.Lengths[i];
    auto it = targetAt_.upper_bound(a);
    if (it != targetAt_.begin()) --it;
    for (; it != targetAt_.end() && it->first < b; ++it) {
      const Mover& w = movers_[AsIndex(it->second)];
      const std::int64_t overlap = std::min(b, w.target + w.clusters) - std::max(a, w.target);
      if (overlap > 0) Reblock(it->second, -overlap);
    }
  }
}

// The lowest free run past the packed area that holds the file, of the
// runs free from the start first: no target lies there, so a file parked
// in it blocks nothing, and it waits for no other move.
std::int64_t Planner::TempPlaceFor(std::int32_t clusters) const {
  for (const auto& [start, length] : freeFromStart_) {
    if (length >= clusters) return start;
  }
  for (const auto& [start, length] : spareRuns_) {
    if (length >= clusters) return start;
  }
  return -1;
}

// A move of the rehearsal: the model follows it, and the runs past the
// packed end (where files are parked) lose the target and gain the
// source's clusters that lay there.
bool Planner::RehearseMove(std::int32_t mover, std::int64_t target) {
  Mover& v = movers_[AsIndex(mover)];
  AdjustParkCosts(mover, -1);
  v.moves += 1;
  if (target >= packedEnd_) {
    if (!TakeRun(spareRuns_, target, v.clusters)) return false;
    TakeRun(freeFromStart_, target, v.clusters);
  }
  script_.push_back({mover, target, 0});
  const std::int32_t wave = std::max(moverWave_[AsIndex(mover)], FreeInWave(target, v.clusters)) + 1;
  moverWave_[AsIndex(mover)] = wave;
  maxWave_ = std::max(maxWave_, wave);
  for (std::size_t i = 0; i < v.source.Count(); ++i) {
    const std::int64_t end = static_cast<std::int64_t>(v.source.Starts[i]) + v.source.Lengths[i];
    for (std::int64_t c = v.source.Starts[i]; c < end && c < static_cast<std::int64_t>(leftInWave_.size()); ++c) {
      leftInWave_[AsIndex(c)] = wave;
    }
  }
  RunList old = std::move(v.source);
  v.source.Clear();
  v.source.Add(static_cast<std::int32_t>(target), v.clusters);
  for (std::size_t i = 0; i < old.Count(); ++i) {
    const std::int64_t a = std::max<std::int64_t>(old.Starts[i], packedEnd_);
    const std::int64_t b = static_cast<std::int64_t>(old.Starts[i]) + old.Lengths[i];
    if (a < b && !OverlapsZone(s_, a, b - a)) AddSpare(a, b - a);
  }
  Release(old);
  return true;
}

// Takes start..start+length out of the run of runs holding it all; false
// when no run does.
bool Planner::TakeRun(std::map<std::int64_t, std::int64_t>& runs, std::int64_t start, std::int64_t length) {
  auto it = runs.upper_bound(start);
  if (it == runs.begin()) return false;
  --it;
  const std::int64_t runStart = it->first, runEnd = it->first + it->second;
  if (runEnd < start + length) return false;
  runs.erase(it);
  if (start > runStart) runs[runStart] = start - runStart;
  if (runEnd > start + length) runs[start + length] = runEnd - (start + length);
  return true;
}

// A run freed past the packed end, joined to the runs it touches.
void Planner::AddSpare(std::int64_t start, std::int64_t length) {
  auto next = spareRuns_.lower_bound(start);
  if (next != spareRuns_.end() && next->first == start + length) {
    length += next->second;
    next = spareRuns_.erase(next);
  }
  if (next != spareRuns_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      prev->second += length;
      return;
    }
  }
  spareRuns_[start] = length;
}

// Whether the moves can be carried out with the room past the packed end
// for parking: rehearsed on the model, then the model is put back. A plan
// that would run out of room half-way is not begun, since the sweeps
// finishing it would move files it had moved already.
bool Planner::Rehearse() {
  const std::vector<Mover> saved = movers_;
  spareRuns_.clear();
  for (std::int32_t k = std::max(s_.FreeFirst, 1); k <= s_.FreeLast; ++k) {
    if (!SlotUsable(s_, k)) continue;
    const std::int64_t end = static_cast<std::int64_t>(s_.FreeStart[AsIndex(k)]) + s_.FreeLength[AsIndex(k)];
    std::int64_t start = std::max<std::int64_t>(s_.FreeStart[AsIndex(k)], packedEnd_);
    if (HasZone(s_) && start < s_.ReservedZoneEnd && end > s_.ReservedZoneStart) {
      if (start < s_.ReservedZoneStart) spareRuns_[start] = s_.ReservedZoneStart - start;
      start = std::max<std::int64_t>(start, s_.ReservedZoneEnd);
    }
    if (end > start) spareRuns_[start] = end - start;
  }
  freeFromStart_ = spareRuns_;
  rehearsal_ = true;
  gaveUp_ = false;
  script_.clear();
  Execute();
  rehearsal_ = false;
  const bool whole = !gaveUp_ && !Cancelled();
  movers_ = saved;
  for (const auto& [a, b] : swaps_) SwapFiles(movers_[AsIndex(a)], movers_[AsIndex(b)]);
  waiting_.clear();
  ready_.clear();
  nextWave_.clear();
  if (whole) {
    CutLongChains();
    ScheduleWaves();
  }
  return whole;
}

// The wave after which a target is free: the latest wave a move left one
// of its clusters in.
std::int32_t Planner::FreeInWave(std::int64_t target, std::int32_t clusters) const {
  std::int32_t wave = 0;
  for (std::int64_t c = target; c < target + clusters && c < static_cast<std::int64_t>(leftInWave_.size()); ++c) {
    wave = std::max(wave, leftInWave_[AsIndex(c)]);
  }
  return wave;
}

// The rehearsal's order of moves: each move once its target is free; when
// every move waits, the blockers of the cheapest to free are parked.
void Planner::Execute() {
  IndexBlockers();
  while (!Cancelled()) {
    if (ready_.empty() && !nextWave_.empty()) {
      ready_.swap(nextWave_);
      // Highest target first in the vector: the moves go in ascending order.
      std::sort(ready_.begin(), ready_.end(),
                [this](std::int32_t a, std::int32_t b) { return movers_[AsIndex(a)].target > movers_[AsIndex(b)].target; });
    }
    if (!ready_.empty()) {
      const std::int32_t w = ready_.back();
      ready_.pop_back();
      Mover& v = movers_[AsIndex(w)];
      if (v.done) continue;
      if (v.moves == 0 && blocks_[AsIndex(w)].empty()) {
        deferred_[v.clusters].insert({FreeInWave(v.target, v.clusters), w});
        continue;
      }
      // Done even when the move fails: the finishing sweeps take it.
      v.done = true;
      MoveTo(w, v.target);
      continue;
    }
    if (waiting_.empty()) {
      for (const auto& [clusters, held] : deferred_) {
        for (const auto& [wave, w] : held) {
          if (movers_[AsIndex(w)].done) continue;
          movers_[AsIndex(w)].done = true;
          MoveTo(w, movers_[AsIndex(w)].target);
        }
      }
      deferred_.clear();
      break;
    }
    for (const std::int32_t w : CheapestToFree()) {
      if (movers_[AsIndex(w)].done || movers_[AsIndex(w)].blockedClusters <= 0) continue;
      if (!ParkBlockersOf(w)) {
        gaveUp_ = true;
        waiting_.erase({movers_[AsIndex(w)].blockedClusters, w});
        movers_[AsIndex(w)].done = true;
      }
    }
  }
}

}  // namespace zarnix::engine::planned
