// The planner of the planned placement (PlannedPlacement.h says what it
// does), declared once for the files of its steps, each holding the
// member functions of one step:
//   PlannedPlacement.cpp  what may move and where it may lie once packed;
//                         Planner::Prepare, which takes the steps in order
//   PlannedLayout.cpp     the final layout: places reserved for large
//                         files, the walk filling the gaps around the
//                         files that stay
//   PlannedRehearsal.cpp  the moves rehearsed on the model: who waits for
//                         whom, each move once its target is free, the
//                         room past the packed end for parking
//   PlannedCycles.cpp     when every move waits: the groups waiting only
//                         for themselves, and the blockers parked or
//                         exchanged to break them
//   PlannedWaves.cpp      the rehearsed moves cut into shorter chains,
//                         put in waves and carried out
// The state below is shared by those steps, which is why they stay one
// class rather than free functions.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "engine/IndexCast.h"
#include "engine/PlaceSearch.h"
#include "engine/Placement.h"

namespace zarnix::engine::planned {

inline bool SlotUsable(const EngineState& s, std::int32_t slot) {
  return slot >= 1 && slot <= s.FreeLast && AsIndex(slot) < s.FreeLength.size() && s.FreeLength[AsIndex(slot)] > 0;
}

inline bool HasZone(const EngineState& s) { return s.ReservedZoneEnd > s.ReservedZoneStart; }

inline bool OverlapsZone(const EngineState& s, std::int64_t start, std::int64_t length) {
  return HasZone(s) && start < s.ReservedZoneEnd && start + length > s.ReservedZoneStart;
}

using Interval = PlaceInterval;

// The movable files with where their clusters are now.
struct MovableFile {
  std::int32_t file = 0;
  std::int32_t clusters = 0;
  bool fragmented = false;
  RunList runs;
};

// Where the movable files may lie once the volume is packed: the free runs
// and the movable files' own clusters, the reserved zone cut out, merged
// and cut where the files' clusters run out. The pieces left between them
// hold what stays put.
struct PackedArea {
  std::vector<Interval> bays;  // ascending, disjoint, not touching
  std::int64_t end = 0;        // first cluster past the packed files
};

// Plans the final layout, then makes the moves that reach it.
class Planner {
 public:
  explicit Planner(DefragContext& ctx) : ctx_(ctx), s_(ctx.s) {}
  enum class Prepared { kNone, kWhole, kPartial };
  // Plans the layout and rehearses its moves, moving nothing. kNone: no
  // plan (nothing fragmented, a plan far dearer than what must move, or
  // one whose rehearsal ran out of room to park unless keepPartial);
  // kPartial: the rehearsal ran out of room to park, and the script holds
  // only the moves it could make.
  Prepared Prepare(bool keepPartial);
  // Carries out the rehearsed moves on ctx: the volume's own context, or
  // a model of it (a copy of its state).
  void Carry(DefragContext& ctx);

 private:
  struct Mover {
    std::int32_t file = 0;
    std::int32_t clusters = 0;
    std::int64_t target = -1;
    RunList source;                  // where its clusters are now
    std::int64_t blockedClusters = 0;  // clusters of other movers' (or its own) in its target
    std::uint8_t moves = 0;
    bool done = false;
  };
  using PoolKey = std::pair<std::int32_t, std::int32_t>;  // clusters, mover

  bool Cancelled() const { return s_.Errors.CancelRequested; }
  std::int32_t AddMover(MovableFile&& m);
  void Plan(std::vector<MovableFile>& files, const PackedArea& area);
  std::int64_t CheapestPlace(PlaceSearch& search, std::int32_t mover) const;
  void ReservePlaces(const PackedArea& area);
  static std::int64_t CountGaps(const std::vector<PlaceSpan>& order, const PackedArea& area);
  void PlanBay(const Interval& bay, const std::vector<std::int32_t>& kept, std::size_t& next);
  std::set<PoolKey>::iterator LargestFitting(std::int64_t start, std::int64_t length);
  bool OverlapsOwnSource(std::int32_t mover, std::int64_t target) const;
  bool FormsSwap(std::int32_t mover, std::int64_t target) const;
  bool FillExactly(std::int64_t start, std::int64_t length);
  void FillAsFarAsItGoes(std::int64_t start, std::int64_t length, std::size_t next);
  void IndexPullable(const std::vector<std::int32_t>& kept);
  std::int32_t PullStayingFile(std::int64_t clusters, std::size_t next);
  void Assign(std::int32_t mover, std::int64_t target);
  void IndexBlockers();
  void Execute();
  void ScheduleWaves();
  void CutLongChains();
  bool MoveTo(std::int32_t mover, std::int64_t target);
  void Release(const RunList& runs);
  bool ParkBlockersOf(std::int32_t mover);
  std::int32_t TakeDeferred(std::int32_t clusters);
  std::int32_t FreeInWave(std::int64_t target, std::int32_t clusters) const;
  void ExchangeFiles(std::int32_t a, std::int32_t b);
  static void SwapFiles(Mover& a, Mover& b);
  std::int64_t ParkCost(std::int32_t mover) const;
  void AdjustParkCosts(std::int32_t mover, std::int64_t sign);
  std::vector<std::vector<std::int32_t>> SelfWaitingGroups() const;
  std::vector<std::int32_t> CheapestToFree();
  std::int64_t TempPlaceFor(std::int32_t clusters) const;
  bool RehearseMove(std::int32_t mover, std::int64_t target);
  void AddSpare(std::int64_t start, std::int64_t length);
  static bool TakeRun(std::map<std::int64_t, std::int64_t>& runs, std::int64_t start, std::int64_t length);
  bool Rehearse();
  void Reblock(std::int32_t mover, std::int64_t delta);

  DefragContext& ctx_;
  EngineState& s_;
  std::int64_t packedEnd_ = 0;
  std::int64_t perFileCredit_ = 0;  // see kPerFileCredit
  std::vector<Mover> movers_;
  std::vector<MovableFile> keptFiles_;  // staying files, and (file 0) places reserved
  std::vector<bool> moved_;              // per staying file: made to move after all
  std::set<PoolKey> pool_;                          // movers without a target yet
  // Staying files the walk has not reached (clusters, place in keptOrder_).
  std::set<std::pair<std::int32_t, std::size_t>> pullable_;
  const std::vector<std::int32_t>* keptOrder_ = nullptr;
  std::map<std::int64_t, std::int32_t> targetAt_;   // target start -> mover
  std::set<std::pair<std::int64_t, std::int32_t>> waiting_;  // blocked clusters, mover
  std::vector<std::vector<std::int32_t>> occupants_;  // per mover: movers whose clusters lie in its target (once each)
  std::vector<std::vector<std::int32_t>> blocks_;     // per mover: the movers whose target its clusters lie in
  // Per mover: the clusters of its occupants that have not moved yet (what
  // parking them costs), kept current as they move or are exchanged, since
  // every round with all moves waiting looks at it for each waiting move.
  std::vector<std::int64_t> parkCost_;
  // Rehearsal: moves free to go whose file holds up no other move, held
  // back by size. When every move waits, such a move gives its free target
  // to a blocker of the same size, which then goes straight to its last
  // place instead of a temporary one, and takes the blocker's target.
  std::map<std::int32_t, std::set<std::pair<std::int32_t, std::int32_t>>> deferred_;  // size -> (wave its target is free in, mover)
  // Rehearsal: per cluster, the wave of the move that last left it; per
  // mover, the wave of its last move (as the moves are put in waves).
  std::vector<std::int32_t> leftInWave_;
  std::vector<std::int32_t> moverWave_;
  std::int32_t maxWave_ = 0;
  std::vector<std::pair<std::int32_t, std::int32_t>> swaps_;  // movers whose files were exchanged, in order
  // Rehearsal: moves whose targets are free, taken in rounds.
  std::vector<std::int32_t> ready_;
  std::vector<std::int32_t> nextWave_;
  // The rehearsed moves, each with the earliest wave it may go in: after
  // the moves that left its target and after the file's own earlier move.
  struct ScriptedMove {
    std::int32_t mover = 0;
    std::int64_t target = 0;
    std::int32_t wave = 0;
  };
  std::vector<ScriptedMove> script_;
  bool rehearsal_ = false;  // moves change only the model
  bool gaveUp_ = false;     // a waiting move was given up (no room to park)
  std::map<std::int64_t, std::int64_t> spareRuns_;  // rehearsal: free runs past the packed end
  // Of those, the clusters free before the pass began: a file parked there
  // waits for no other move, so the parks can all go in the first wave.
  std::map<std::int64_t, std::int64_t> freeFromStart_;
  std::vector<std::vector<std::int32_t>> groups_;  // as SelfWaitingGroups last found them
  int groupRounds_ = 0;                               // rounds since
};

}  // namespace zarnix::engine::planned
