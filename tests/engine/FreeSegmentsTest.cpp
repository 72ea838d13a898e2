/*
 * Tests the free-run list that EngineState keeps in FreeStart and FreeLength, using slots 1 to
 * FreeLast, where a slot of length 0 is a hole. WithRuns builds a list through AppendFreeSegment,
 * and NonHoles reads back the runs that are not holes. ExpectInvariants checks the ordering rules
 * after every change. The tests cover merges, refused overlaps, hole reuse, splits and FreeFirst
 * tracking, plus a random test against a set of free clusters. The last two tests cover
 * RetryDefrag and the held-free runs that are released after a delay.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "engine/FreeSegments.h"

using namespace zarnix::engine;

namespace {

using Seg = std::pair<std::int32_t, std::int32_t>;  // start, length

// The runs must be given in ascending order and apart; a refused append fails the EXPECT_TRUE.
EngineState WithRuns(const std::vector<Seg>& runs) {
  EngineState s;
  ClearFreeSegments(s);
  for (auto [start, length] : runs) EXPECT_TRUE(AppendFreeSegment(s, start, length));
  return s;
}

// Slot 0 is never read; holes are skipped, so the result lists only real runs.
std::vector<Seg> NonHoles(const EngineState& s) {
  std::vector<Seg> out;
  for (std::int32_t k = 1; k <= s.FreeLast; ++k) {
    if (s.FreeLength[k] > 0) out.emplace_back(s.FreeStart[k], s.FreeLength[k]);
  }
  return out;
}

// Starts ascend strictly over all slots, holes included; non-holes never touch.
void ExpectInvariants(const EngineState& s) {
  // Holes keep a start value, so even a hole must sit strictly between its neighbours' starts.
  for (std::int32_t k = 2; k <= s.FreeLast; ++k) {
    EXPECT_LT(s.FreeStart[k - 1], s.FreeStart[k]) << "slot " << k;
  }
  auto runs = NonHoles(s);
  // A strict less-than means at least one used cluster between runs; runs that touch should have
  // been merged into one slot.
  for (std::size_t i = 1; i < runs.size(); ++i) {
    EXPECT_LT(runs[i - 1].first + runs[i - 1].second, runs[i].first) << "runs touch or overlap";
  }
  if (!runs.empty()) {
    ASSERT_GE(s.FreeFirst, 1);
    EXPECT_EQ(s.FreeStart[s.FreeFirst], runs.front().first);
  }
}

}  // namespace

TEST(FreeSegments, InsertMergesWithBothNeighboursIntoOneSlot) {
  EngineState s = WithRuns({{10, 5}, {20, 5}});
  EXPECT_NE(InsertFreeRun(s, 15, 5), 0);
  EXPECT_EQ(NonHoles(s), (std::vector<Seg>{{10, 15}}));
  ExpectInvariants(s);
}

TEST(FreeSegments, InsertTableOfPlacements) {
  struct Case {
    const char* name;
    std::vector<Seg> before;
    Seg insert;
    std::vector<Seg> after;
  };
  // Each case gives the runs before, one insert and the expected runs after; touching runs join
  // into one slot.
  const Case cases[] = {
      {"into empty list", {}, {7, 3}, {{7, 3}}},
      {"touching the run before", {{10, 5}}, {15, 2}, {{10, 7}}},
      {"touching the run after", {{10, 5}}, {8, 2}, {{8, 7}}},
      {"apart below", {{10, 5}}, {2, 3}, {{2, 3}, {10, 5}}},
      {"apart between", {{2, 3}, {20, 5}}, {10, 2}, {{2, 3}, {10, 2}, {20, 5}}},
      {"apart above", {{2, 3}}, {40, 1}, {{2, 3}, {40, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineState s = WithRuns(c.before);
    EXPECT_NE(InsertFreeRun(s, c.insert.first, c.insert.second), 0);
    EXPECT_EQ(NonHoles(s), c.after);
    ExpectInvariants(s);
  }
}

TEST(FreeSegments, OverlappingInsertIsRefused) {
  EngineState s = WithRuns({{10, 5}});
  // Both inserts overlap 10..14, from either side, and each returns 0 with the list unchanged.
  EXPECT_EQ(InsertFreeRun(s, 12, 5), 0);
  EXPECT_EQ(InsertFreeRun(s, 8, 3), 0);
  EXPECT_EQ(NonHoles(s), (std::vector<Seg>{{10, 5}}));
}

TEST(FreeSegments, HolesAreReusedBeforeTheTailIsShifted) {
  EngineState s = WithRuns({{10, 5}, {30, 5}, {50, 5}});
  // Taking all 5 clusters of slot 2 leaves a hole there that still has start 30.
  TakeFromSlotFront(s, 2, 5);  // slot 2 becomes a hole at 30
  ASSERT_EQ(s.FreeLength[2], 0);
  const std::int32_t lastBefore = s.FreeLast;
  // The run at 40 belongs between 30 and 50, so the hole in slot 2 takes it, and its start moves
  // from 30 to 40.
  const std::int32_t slot = InsertFreeRun(s, 40, 2);
  EXPECT_EQ(slot, 2);
  EXPECT_EQ(s.FreeLast, lastBefore) << "a hole was available, no slot should be added";
  EXPECT_EQ(NonHoles(s), (std::vector<Seg>{{10, 5}, {40, 2}, {50, 5}}));
  ExpectInvariants(s);
}

// A run freed below runs with no hole next to it opens a slot by moving up
// only the runs below the nearest hole above; the slots past that hole and
// the list's length stay as they were.
TEST(FreeSegments, InsertShiftsOnlyUpToTheNearestHoleAbove) {
  EngineState s = WithRuns({{10, 5}, {30, 5}, {50, 5}, {70, 5}, {90, 5}});
  TakeFromSlotFront(s, 4, 5);  // slot 4 becomes a hole at 70
  ASSERT_EQ(s.FreeLength[4], 0);
  const std::int32_t lastBefore = s.FreeLast;
  // 20 goes between slot 1 (10) and slot 2 (30); slots 2 and 3 shift up into the hole in slot 4,
  // and the run lands in slot 2.
  EXPECT_EQ(InsertFreeRun(s, 20, 2), 2);
  EXPECT_EQ(s.FreeLast, lastBefore);
  EXPECT_EQ(s.FreeStart[5], 90) << "the slot past the hole keeps its run";
  EXPECT_EQ(NonHoles(s), (std::vector<Seg>{{10, 5}, {20, 2}, {30, 5}, {50, 5}, {90, 5}}));
  ExpectInvariants(s);
  // Without a hole above, the list grows by one slot.
  EXPECT_EQ(InsertFreeRun(s, 40, 2), 4);
  // 40 lands in slot 4, between 30 and 50; with no hole above it, every later slot moves up one.
  EXPECT_EQ(s.FreeLast, lastBefore + 1);
  EXPECT_EQ(NonHoles(s), (std::vector<Seg>{{10, 5}, {20, 2}, {30, 5}, {40, 2}, {50, 5}, {90, 5}}));
  ExpectInvariants(s);
}

TEST(FreeSegments, FindAtOrAfterSkipsHolesAndRunsStartingBelow) {
  EngineState s = WithRuns({{10, 5}, {30, 5}, {50, 5}});
  TakeFromSlotFront(s, 2, 5);  // hole at 30
  struct Case { std::int32_t c; std::int32_t slot; };
  // A hole or a run that starts below c is passed over; at 51 nothing qualifies and the result is
  // FreeLast (3).
  const Case cases[] = {{0, 1}, {10, 1}, {11, 3}, {30, 3}, {50, 3}, {51, 3 /* none: FreeLast */}};
  for (const Case& c : cases) {
    EXPECT_EQ(FindFreeAtOrAfter(s, c.c), c.slot) << "c=" << c.c;
  }
  // With an empty list, the search gives 0 and no range counts as free.
  EngineState none;
  ClearFreeSegments(none);
  EXPECT_EQ(FindFreeAtOrAfter(none, 5), 0);
  EXPECT_EQ(none.FreeLast, 0);
  EXPECT_FALSE(IsRangeFree(none, 2, 2));
}

TEST(FreeSegments, FreeFirstFollowsTheLowestRun) {
  EngineState s = WithRuns({{10, 5}, {30, 5}});
  TakeFromSlotFront(s, 1, 5);
  // After slot 1 becomes a hole, FreeFirst moves up to slot 2.
  EXPECT_EQ(s.FreeFirst, 2);
  InsertFreeRun(s, 3, 2);
  EXPECT_EQ(s.FreeStart[s.FreeFirst], 3);
  ExpectInvariants(s);
}

TEST(FreeSegments, RemoveFromMiddleSplitsTheRun) {
  EngineState s = WithRuns({{10, 20}});
  EXPECT_TRUE(RemoveFreeRange(s, 15, 5));
  EXPECT_EQ(NonHoles(s), (std::vector<Seg>{{10, 5}, {20, 10}}));
  // Cluster 14 is free, but 15 and 16 were just taken, so the removal fails and nothing changes.
  EXPECT_FALSE(RemoveFreeRange(s, 14, 3)) << "range not wholly free";
  EXPECT_TRUE(RemoveFreeRange(s, 20, 10));
  EXPECT_EQ(NonHoles(s), (std::vector<Seg>{{10, 5}}));
  ExpectInvariants(s);
}

// Random frees and takes against a plain set of free clusters: the list must
// always describe exactly that set, with its ordering invariants intact.
TEST(FreeSegments, MatchesAModelUnderRandomFreesAndTakes) {
  constexpr std::int32_t kClusters = 400;
  std::uint32_t seed = 12345;
  // A small linear congruential generator with a fixed seed, so every run takes the same steps.
  auto rnd = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  EngineState s;
  ClearFreeSegments(s);
  std::set<std::int32_t> model;
  for (int step = 0; step < 3000; ++step) {
    const auto start = static_cast<std::int32_t>(2 + rnd(kClusters - 10));
    const auto length = static_cast<std::int32_t>(1 + rnd(8));
    bool allFree = true, noneFree = true;
    // Any cluster already free makes noneFree false; any used cluster makes allFree false.
    for (std::int32_t c = start; c < start + length; ++c) {
      (model.count(c) ? noneFree : allFree) = false;
    }
    if (rnd(2) == 0) {
      const bool inserted = InsertFreeRun(s, start, length) != 0;
      // An insert succeeds exactly when no cluster in the range is free yet.
      EXPECT_EQ(inserted, noneFree);
      if (noneFree) for (std::int32_t c = start; c < start + length; ++c) model.insert(c);
    } else {
      const bool removed = RemoveFreeRange(s, start, length);
      // Removal works only inside one run; a wholly free range may span two
      // runs only if they touch, which the invariants forbid.
      EXPECT_EQ(removed, allFree);
      if (removed) for (std::int32_t c = start; c < start + length; ++c) model.erase(c);
    }
    ExpectInvariants(s);
    std::set<std::int32_t> listed;
    for (auto [st, len] : NonHoles(s)) for (std::int32_t c = st; c < st + len; ++c) listed.insert(c);
    ASSERT_EQ(listed, model) << "step " << step;
    const auto probe = static_cast<std::int32_t>(rnd(kClusters));
    // The search for the slot holding a cluster must agree with the model for any cluster.
    EXPECT_EQ(FindFreeSlotContaining(s, probe) != 0, model.count(probe) == 1);
  }
}

TEST(FreeSegments, RetryDefragWhenAMergedRunFitsTheSmallestUnplacedFile) {
  EngineState s = WithRuns({{10, 5}});
  s.SmallestUnplaced = 8;
  // A lone run of 3 is smaller than 8, so RetryDefrag stays false.
  InsertFreeRun(s, 40, 3);
  EXPECT_FALSE(s.RetryDefrag);
  InsertFreeRun(s, 15, 3);  // 10..17: 8 clusters
  EXPECT_TRUE(s.RetryDefrag);
}

TEST(HeldFree, MergesNeighboursAndReleasesOnlyOldRuns) {
  EngineState s;
  ClearFreeSegments(s);
  RunList a;
  a.Add(10, 5);
  a.Add(30, 5);
  HoldFreed(s, a, 1000);
  RunList b;
  b.Add(15, 5);  // touches 10..14
  // 15..19 touches the held 10..14, so the two join into one run of 10; since it survives the 9000
  // ms release, it keeps the later stamp.
  HoldFreed(s, b, 5000);
  ASSERT_EQ(s.HeldFreeCount, 2);
  EXPECT_EQ(s.HeldFree[0].Start, 10);
  EXPECT_EQ(s.HeldFree[0].Length, 10);
  // At 9000 ms only the run stamped at 1000 is older than 7000 ms.
  EXPECT_FALSE(ReleaseExpiredHeld(s, 9000, 20));
  // Only 30..34 went back to the free list; the merged run 10..19 is still held, and the call
  // returned false.
  EXPECT_EQ(s.HeldFreeCount, 1);
  EXPECT_EQ(NonHoles(s), (std::vector<Seg>{{30, 5}}));
  // At 13000, 5000 is 8000 ms old, so the last held run is freed, and it merges nowhere because
  // 20..29 is used.
  EXPECT_TRUE(ReleaseExpiredHeld(s, 13000, 20));
  EXPECT_EQ(s.HeldFreeCount, 0);
  EXPECT_EQ(NonHoles(s), (std::vector<Seg>{{10, 10}, {30, 5}}));
}
