#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/PlaceSearch.h"

using namespace zarnix::engine;

namespace {

// Every place judged on its own, straight from the definition, and the
// spans given out by removing every one the place overlaps.
struct Reference {
  std::vector<PlaceSpan> spans;  // start order
  std::vector<PlaceInterval> stretches;

  template <typename Accept>
  std::int64_t Cheapest(std::int64_t size, std::int64_t limit, std::int64_t credit, Accept acceptable) const {
    std::int64_t best = -1;
    std::int64_t bestCost = std::numeric_limits<std::int64_t>::max();
    for (const PlaceInterval& stretch : stretches) {
      std::vector<std::int64_t> starts{stretch.start};
      for (const PlaceSpan& e : spans) {
        if (e.start >= stretch.start && e.start < stretch.end()) starts.push_back(e.start + e.clusters);
      }
      for (const std::int64_t s : starts) {
        if (s + size > stretch.end()) continue;
        std::int64_t kept = 0, files = 0, reserved = 0;
        for (const PlaceSpan& e : spans) {
          if (e.start < s || e.start >= s + size) continue;
          if (e.reserved) {
            ++reserved;
          } else {
            kept += e.clusters;
            ++files;
          }
        }
        const std::int64_t cost = kept - credit * files;
        if (reserved == 0 && kept < limit && cost < bestCost && acceptable(s)) {
          best = s;
          bestCost = cost;
        }
      }
    }
    return best;
  }

  void Reserve(std::int64_t start, std::int32_t size, std::int32_t entry) {
    std::erase_if(spans, [&](const PlaceSpan& e) { return e.start < start + size && e.start + e.clusters > start; });
    spans.push_back(PlaceSpan{start, size, entry, true});
    std::sort(spans.begin(), spans.end(), [](const PlaceSpan& a, const PlaceSpan& b) { return a.start < b.start; });
  }
};

// Stretches tiled with staying files and gaps of random sizes.
Reference RandomVolume(std::mt19937& rng) {
  Reference r;
  std::int64_t at = 2;
  std::int32_t entry = 0;
  for (int k = 0; k < 4; ++k) {
    at += std::uniform_int_distribution<std::int64_t>(1, 30)(rng);  // unplaceable between stretches
    const std::int64_t length = std::uniform_int_distribution<std::int64_t>(20, 400)(rng);
    r.stretches.push_back({at, length});
    std::int64_t p = at + std::uniform_int_distribution<std::int64_t>(0, 4)(rng);
    while (true) {
      const auto clusters = std::uniform_int_distribution<std::int32_t>(1, 12)(rng);
      if (p + clusters > at + length) break;
      r.spans.push_back(PlaceSpan{p, clusters, entry++, false});
      p += clusters + std::uniform_int_distribution<std::int64_t>(0, 6)(rng) * (rng() % 3 == 0 ? 1 : 0);
    }
    at += length;
  }
  return r;
}

// Places for a run of large files, largest first and many of one size, as
// the planned placement asks for them: the search keeps its places of one
// size through the places it gives out, and must still answer as the
// plain definition does after every one.
TEST(PlaceSearch, AnswersAsEveryPlaceJudgedAfreshThroughARunOfPlacesGivenOut) {
  const std::vector<std::int64_t> sizes{40, 40, 32, 32, 32, 24, 20, 20, 20, 20, 13, 13, 12, 12, 12, 12, 9, 9, 9, 9, 9};
  int placed = 0;
  for (const std::int64_t credit : {0, 2}) {
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
      std::mt19937 rng(seed);
      Reference ref = RandomVolume(rng);
      PlaceSearch search(ref.spans, ref.stretches);
      std::int32_t entry = 100000;
      // Some places are refused, as a file's own clusters or a swap refuse
      // them in the planner.
      const auto acceptable = [seed](std::int64_t s) { return (s * 2654435761u + seed) % 5 != 0; };
      for (const std::int64_t size : sizes) {
        const std::int64_t limit = size / 2 + 1;
        const std::int64_t expected = ref.Cheapest(size, limit, credit, acceptable);
        ASSERT_EQ(search.Cheapest(size, limit, credit, acceptable), expected)
            << "seed " << seed << " credit " << credit << " size " << size;
        if (expected < 0) continue;
        ++placed;
        std::vector<std::int32_t> left = search.Reserve(expected, static_cast<std::int32_t>(size), entry);
        std::vector<std::int32_t> leftRef;
        for (const PlaceSpan& e : ref.spans) {
          if (e.start < expected + size && e.start + e.clusters > expected) leftRef.push_back(e.entry);
        }
        ref.Reserve(expected, static_cast<std::int32_t>(size), entry++);
        EXPECT_EQ(left, leftRef);
        ASSERT_EQ(search.Spans().size(), ref.spans.size());
      }
    }
  }
  // The volumes are dense enough that places are found and given out.
  EXPECT_GT(placed, 400);
}

// A file reaching past the place given out leaves with it: where it ended
// is no longer a span's end, so no longer where a place may start, even
// though the run from there holds what it held before.
TEST(PlaceSearch, APlaceNeverStartsWhereAFileThatLeftEnded) {
  // Stretch 0..29; places of 10 may hold up to 5 staying clusters.
  const std::vector<PlaceSpan> spans{{8, 5, 1, false}, {14, 5, 2, false}, {23, 5, 3, false}};
  PlaceSearch search(spans, {{0, 30}});
  const auto any = [](std::int64_t) { return true; };
  // 0, 13 and 19 each hold one file of 5: the first wins.
  ASSERT_EQ(search.Cheapest(10, 6, 0, any), 0);
  EXPECT_EQ(search.Reserve(0, 10, 9), std::vector<std::int32_t>{1});  // the file at 8..12 reaches in
  // Left: 10 (the reserved place's end), refused here, and 19.
  EXPECT_EQ(search.Cheapest(10, 6, 0, [](std::int64_t s) { return s != 10; }), 19);
}

}  // namespace
