// The free-run index against the scans it replaced: random volumes of
// free runs, taken and freed the way moves do it, and after every change
// each search the placement makes gives the slot the old scan gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/DefragPass.h"
#include "engine/FreeRunIndex.h"
#include "engine/FreeSegments.h"
#include "engine/IndexCast.h"

using namespace zarnix::engine;

namespace {

bool Usable(const EngineState& s, std::int32_t k) {
  return k >= 1 && k <= s.FreeLast && AsIndex(k) < s.FreeLength.size() && s.FreeLength[AsIndex(k)] > 0;
}

std::int64_t End(const EngineState& s, std::int32_t k) {
  return static_cast<std::int64_t>(s.FreeStart[AsIndex(k)]) + s.FreeLength[AsIndex(k)];
}

// The scans as they stood before the index, kept as the reference.
std::int32_t ScanRunForFile(const EngineState& s, std::int32_t fromSlot, std::int32_t need) {
  std::int64_t n = need;
  if (s.IsNt4Or2000) n = (n + 15) / 16 * 16;
  for (std::int32_t k = std::max(fromSlot, 1); k <= s.FreeLast; ++k) {
    if (!Usable(s, k) || s.FreeLength[AsIndex(k)] < n) continue;
    const std::int64_t start = s.FreeStart[AsIndex(k)];
    const bool outsideZone = s.ReservedZoneEnd <= s.ReservedZoneStart || End(s, k) <= s.ReservedZoneStart ||
                             start >= s.ReservedZoneEnd;
    if (outsideZone) return k;
  }
  return 0;
}

std::int32_t ScanLastStartAtOrBelow(const EngineState& s, std::int32_t c) {
  std::int32_t found = 0;
  for (std::int32_t k = 1; k <= s.FreeLast; ++k) {
    if (s.FreeStart[AsIndex(k)] <= c) found = k;
  }
  return found;
}

std::int32_t ScanFreeAtOrAfter(const EngineState& s, std::int32_t c) {
  if (s.FreeLast <= 0) return 0;
  std::int32_t slot = ScanLastStartAtOrBelow(s, c);
  if (slot == 0) slot = 1;
  while (slot < s.FreeLast && (!Usable(s, slot) || s.FreeStart[AsIndex(slot)] < c)) ++slot;
  return slot;
}

std::int32_t ScanSlotContaining(const EngineState& s, std::int32_t c) {
  std::int32_t slot = ScanLastStartAtOrBelow(s, c);
  while (slot >= 1 && !Usable(s, slot)) --slot;
  if (slot >= 1 && c < End(s, slot)) return slot;
  return 0;
}

std::int32_t ScanFirstNonHole(const EngineState& s) {
  for (std::int32_t k = 1; k < s.FreeLast; ++k) {
    if (Usable(s, k)) return k;
  }
  return s.FreeLast;
}

// The first hole at or after from, or the slot past the last.
std::int32_t ScanHoleAtOrAfter(const EngineState& s, std::int32_t from) {
  std::int32_t h = std::max(from, 0);
  while (h <= s.FreeLast && s.FreeLength[AsIndex(h)] > 0) ++h;
  return h;
}

std::int32_t ScanRunAbove(const EngineState& s, std::int32_t file, std::int32_t fromSlot, std::int32_t need) {
  std::int64_t need2 = need;
  if (s.IsNt4Or2000) need2 = (need2 + 15) / 16 * 16;
  const std::int64_t fileStart = s.File(file).FirstCluster;
  std::int32_t best = 0;
  for (std::int32_t k = s.FreeLast; k >= std::max(fromSlot, 1); --k) {
    if (!Usable(s, k) || s.FreeLength[AsIndex(k)] < need2) continue;
    const std::int64_t start = s.FreeStart[AsIndex(k)];
    if (start < fileStart + need || start < s.ReservedZoneEnd) break;
    if (s.StrategicPlacement && need2 > 256) return k;
    if (best == 0 || s.FreeLength[AsIndex(k)] < s.FreeLength[AsIndex(best)]) best = k;
  }
  return best;
}

// The index holds every slot's length, holes as 0.
void ExpectIndexMatchesSlots(const EngineState& s) {
  for (std::int32_t k = 0; AsIndex(k) < s.FreeLength.size(); ++k) {
    ASSERT_EQ(s.FreeIndex.LengthOf(k), std::max(s.FreeLength[AsIndex(k)], 0)) << "slot " << k;
  }
}

struct IndexVolume {
  std::int32_t clusters;
  std::vector<bool> used;  // the truth the free list must agree with
};

// A volume of `clusters` whose used clusters come in stretches, listed
// in ascending order as an analysis builds the list.
EngineState Build(std::mt19937& rng, IndexVolume& v) {
  EngineState s;
  ClearFreeSegments(s);
  s.SectorsPerCluster = 1;
  s.FileTable.resize(1);
  AddFileEntry(s, FileEntry{2, 1, 0, 0});  // the file FindRunAbove moves
  v.used.assign(AsIndex(v.clusters), true);
  std::int32_t c = 2;
  while (c < v.clusters) {
    const std::int32_t usedLength = std::uniform_int_distribution<std::int32_t>(0, 8)(rng);
    c += usedLength;
    const std::int32_t freeLength = std::uniform_int_distribution<std::int32_t>(1, 12)(rng);
    const std::int32_t end = std::min(v.clusters, c + freeLength);
    if (c < end) {
      EXPECT_TRUE(AppendFreeSegment(s, c, end - c));
      for (std::int32_t i = c; i < end; ++i) v.used[AsIndex(i)] = false;
    }
    c = end + 1;
  }
  SkipLeadingHoles(s);
  return s;
}

void CheckSearches(std::mt19937& rng, EngineState& s, const IndexVolume& v) {
  ExpectIndexMatchesSlots(s);
  ASSERT_EQ(s.FreeFirst, ScanFirstNonHole(s));
  for (int q = 0; q < 20; ++q) {
    const std::int32_t from = std::uniform_int_distribution<std::int32_t>(0, s.FreeLast + 2)(rng);
    const std::int32_t need = std::uniform_int_distribution<std::int32_t>(0, 40)(rng);
    ASSERT_EQ(FindRunForFile(s, from, need), ScanRunForFile(s, from, need)) << "from " << from << " need " << need;
    const std::int32_t c = std::uniform_int_distribution<std::int32_t>(0, v.clusters + 2)(rng);
    ASSERT_EQ(FindFreeAtOrAfter(s, c), ScanFreeAtOrAfter(s, c)) << "cluster " << c;
    ASSERT_EQ(FindFreeSlotContaining(s, c), ScanSlotContaining(s, c)) << "cluster " << c;
  }
  ASSERT_EQ(FindRunForFile(s, s.FreeFirst, 1), ScanRunForFile(s, s.FreeFirst, 1));
  for (int q = 0; q < 20; ++q) {
    const std::int32_t from = std::uniform_int_distribution<std::int32_t>(0, s.FreeLast + 1)(rng);
    ASSERT_EQ(std::min(s.FreeIndex.FirstHoleAtOrAfter(from), s.FreeLast + 1), ScanHoleAtOrAfter(s, from))
        << "from " << from;
    // A file anywhere on the volume moved up out of the way.
    s.File(1).FirstCluster = std::uniform_int_distribution<std::int32_t>(2, v.clusters)(rng);
    s.File(1).SizeSectors = std::uniform_int_distribution<std::int32_t>(1, 14)(rng);
    s.StrategicPlacement = q % 4 == 0;
    const std::int32_t need = ClustersOf(s, 1);
    ASSERT_EQ(FindRunAbove(s, 1, from, need), ScanRunAbove(s, 1, from, need))
        << "file at " << s.File(1).FirstCluster << " need " << need << " from " << from;
  }
}

}  // namespace

TEST(FreeRunIndex, FirstAndLastAtLeastOnATable) {
  FreeRunIndex index;
  const std::vector<std::int32_t> lengths{0, 3, 0, 7, 1, 0, 7, 2};
  for (std::size_t k = 0; k < lengths.size(); ++k) index.Set(static_cast<std::int32_t>(k), lengths[k]);
  struct Case {
    std::int32_t at;
    std::int64_t need;
    std::int32_t first, last;
  };
  for (const Case& c : std::vector<Case>{{0, 1, 1, 0},   {1, 4, 3, 0},  {4, 7, 6, 3},  {7, 7, 0, 6},
                                         {2, 1, 3, 1},   {5, 2, 6, 3},  {0, 8, 0, 0},  {300, 1, 0, 7},
                                         {-5, 0, 1, 0},  {6, -3, 6, 6}, {7, 3, 0, 6}}) {
    EXPECT_EQ(index.FirstAtLeast(c.at, c.need), c.first) << "first from " << c.at << " need " << c.need;
    EXPECT_EQ(index.LastAtLeast(c.at, c.need), c.last) << "last up to " << c.at << " need " << c.need;
  }
  index.Set(6, 0);
  index.Set(3, -4);  // a hole written with a negative length counts 0
  EXPECT_EQ(index.FirstAtLeast(0, 4), 0);
  index.Set(5000, 9);  // grows past the first leaves
  EXPECT_EQ(index.FirstAtLeast(4, 4), 5000);
  EXPECT_EQ(index.LastAtLeast(4999, 3), 1);
  EXPECT_EQ(index.LengthOf(5000), 9);
  // A shifted block written at once, reaching past the leaves.
  const std::vector<std::int32_t> block{4, 0, 6};
  index.SetRange(8190, block);
  EXPECT_EQ(index.FirstAtLeast(0, 5), 5000);
  EXPECT_EQ(index.FirstAtLeast(5001, 5), 8192);
  EXPECT_EQ(index.LastAtLeast(9000, 4), 8192);
  EXPECT_EQ(index.LastAtLeast(8191, 4), 8190);
  index.SetRange(4999, std::vector<std::int32_t>{0, 0});
  EXPECT_EQ(index.FirstAtLeast(0, 5), 8192);
}

// Clusters taken from runs (fronts, backs, middles, whole runs) and freed
// again (merging with neighbours, filling holes, opening slots), with and
// without a reserved zone and the 16-cluster rounding of NT 4.0 / 2000.
TEST(FreeRunIndex, SearchesGiveTheScansSlotsWhileRunsAreTakenAndFreed) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    IndexVolume v{std::uniform_int_distribution<std::int32_t>(50, 3000)(rng), {}};
    EngineState s = Build(rng, v);
    s.IsNt4Or2000 = seed % 5 == 0;
    if (seed % 3 == 0) {
      s.ReservedZoneStart = std::uniform_int_distribution<std::int32_t>(2, v.clusters)(rng);
      s.ReservedZoneEnd = s.ReservedZoneStart + std::uniform_int_distribution<std::int32_t>(1, v.clusters / 3)(rng);
    }
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", clusters " << v.clusters);
    ASSERT_NO_FATAL_FAILURE(CheckSearches(rng, s, v));
    for (int step = 0; step < 400; ++step) {
      const int op = std::uniform_int_distribution<int>(0, 3)(rng);
      if (op == 0) {
        // A move's target: the run the placement would take.
        const std::int32_t need = std::uniform_int_distribution<std::int32_t>(1, 10)(rng);
        const std::int32_t k = FindRunForFile(s, s.FreeFirst, need);
        if (k == 0) continue;
        const std::int32_t start = s.FreeStart[AsIndex(k)];
        const std::int32_t n = std::min(need, s.FreeLength[AsIndex(k)]);
        if (std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
          TakeFromSlotFront(s, k, n);
          for (std::int32_t i = start; i < start + n; ++i) v.used[AsIndex(i)] = true;
        } else {
          const std::int32_t end = static_cast<std::int32_t>(End(s, k));
          TakeFromSlotBack(s, k, n);
          for (std::int32_t i = end - n; i < end; ++i) v.used[AsIndex(i)] = true;
        }
      } else if (op == 1) {
        // Any free range, a cut in the middle included.
        const std::int32_t c = std::uniform_int_distribution<std::int32_t>(2, v.clusters - 1)(rng);
        if (v.used[AsIndex(c)]) continue;
        std::int32_t end = c;
        const std::int32_t want = std::uniform_int_distribution<std::int32_t>(1, 6)(rng);
        while (end < v.clusters && end - c < want && !v.used[AsIndex(end)]) ++end;
        ASSERT_TRUE(RemoveFreeRange(s, c, end - c));
        for (std::int32_t i = c; i < end; ++i) v.used[AsIndex(i)] = true;
      } else {
        // A file's clusters freed: a stretch of used clusters.
        const std::int32_t c = std::uniform_int_distribution<std::int32_t>(2, v.clusters - 1)(rng);
        if (!v.used[AsIndex(c)]) continue;
        std::int32_t end = c;
        const std::int32_t want = std::uniform_int_distribution<std::int32_t>(1, 8)(rng);
        while (end < v.clusters && end - c < want && v.used[AsIndex(end)]) ++end;
        ASSERT_NE(InsertFreeRun(s, c, end - c), 0);
        for (std::int32_t i = c; i < end; ++i) v.used[AsIndex(i)] = false;
        EXPECT_EQ(InsertFreeRun(s, c, 1), 0) << "a double free is refused";
      }
      ASSERT_NO_FATAL_FAILURE(CheckSearches(rng, s, v));
    }
    // The list still says exactly which clusters are free.
    std::vector<bool> listed(AsIndex(v.clusters), true);
    for (std::int32_t k = 1; k <= s.FreeLast; ++k) {
      for (std::int64_t i = s.FreeStart[AsIndex(k)]; i < End(s, k); ++i) listed[AsIndex(i)] = false;
    }
    EXPECT_EQ(listed, v.used);
  }
}

// Holes found across words and blocks of words, and past the slots
// recorded (every slot there is a hole).
TEST(FreeRunIndex, FirstHoleAcrossWordsAndPastTheSlots) {
  FreeRunIndex index;
  std::vector<std::int32_t> lengths(9001, 1);
  lengths[0] = 0;
  lengths[4500] = 0;
  lengths[8999] = -2;
  index.SetRange(0, lengths);
  struct Case { std::int32_t from, hole; };
  for (const Case& c : std::vector<Case>{{-3, 0}, {0, 0}, {1, 4500}, {63, 4500}, {4500, 4500}, {4501, 8999},
                                         {8999, 8999}, {9000, 9001}, {20000, 20000}}) {
    EXPECT_EQ(index.FirstHoleAtOrAfter(c.from), c.hole) << "from " << c.from;
  }
  index.Set(4500, 3);
  index.Set(8999, 3);
  EXPECT_EQ(index.FirstHoleAtOrAfter(1), 9001);
  index.Set(4096, 0);
  EXPECT_EQ(index.FirstHoleAtOrAfter(1), 4096);
}
