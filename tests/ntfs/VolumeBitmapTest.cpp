// The in-memory volume bitmap: range questions, marking, the MFT zone and
// the held-free reconciliation, on small hand-made bitmaps.
#include <gtest/gtest.h>

#include "engine/FreeSegments.h"
#include "ntfs/VolumeBitmap.h"

namespace zarnix::ntfs {
namespace {

struct Fixture {
  engine::EngineState s;
  NtfsState n;
  // used: clusters in use; the volume has `clusters` clusters.
  Fixture(std::int32_t clusters, const std::vector<std::pair<std::int32_t, std::int32_t>>& used, bool ntfs = true) {
    s.IsNtfs = ntfs;
    s.ClusterCount = clusters;
    s.LastCluster = ntfs ? clusters - 1 : clusters + 1;
    n.VolumeBitmap.assign(static_cast<std::size_t>((clusters + 7) / 8 + 8), 0);
    n.VolumeBitmapBytes = (clusters + 7) / 8;
    n.VolumeBitmapBits = static_cast<std::int64_t>(n.VolumeBitmapBytes) * 8;
    n.VolumeBitmapLast = static_cast<std::int32_t>(n.VolumeBitmap.size()) - 1;
    const std::int32_t off = ntfs ? 0 : 2;
    for (auto [start, count] : used) MarkClustersUsed(s, n, start + off, count);
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> Segments() const {
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    for (std::int32_t i = 1; i <= s.FreeLast; ++i) {
      if (s.FreeLength[static_cast<std::size_t>(i)] > 0) {
        out.push_back({s.FreeStart[static_cast<std::size_t>(i)], s.FreeLength[static_cast<std::size_t>(i)]});
      }
    }
    return out;
  }
};

TEST(VolumeBitmapTest, RangeIsFreeTreatsClustersPastTheVolumeAsUsed) {
  Fixture f(100, {{10, 5}});
  struct Case {
    std::int32_t Start, Count;
    bool Want;
  };
  const std::vector<Case> cases = {
      {0, 10, true}, {0, 11, false}, {14, 1, false}, {15, 85, true},
      {16, 16, true}, {90, 10, true}, {90, 11, false}, {99, 2, false}, {120, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RangeIsFree(f.s, f.n, c.Start, c.Count, false), c.Want) << c.Start << "+" << c.Count;
  }
  EXPECT_FALSE(f.s.Errors.ErrorOccurred);
  EXPECT_FALSE(RangeIsFree(f.s, f.n, 5, 0, false));  // an empty range is an error
  EXPECT_TRUE(f.s.Errors.ErrorOccurred);
  EXPECT_EQ(f.s.Errors.ErrorSource, "BMF");
}

TEST(VolumeBitmapTest, FindClaimAndMark) {
  Fixture f(64, {{0, 20}, {24, 8}});
  EXPECT_EQ(FindFreeCluster(f.s, f.n, 0, 64), 20);
  EXPECT_EQ(FindFreeCluster(f.s, f.n, 24, 8), -1);
  EXPECT_EQ(FindFreeCluster(f.s, f.n, 0, 0), -1);
  // Claims the free clusters up to the first used one, which it returns.
  EXPECT_EQ(ClaimClusters(f.s, f.n, 20, 10), 24);
  EXPECT_FALSE(RangeIsFree(f.s, f.n, 20, 1, false));
  EXPECT_EQ(ClaimClusters(f.s, f.n, 40, 16), -1);  // all were free, all now used
  EXPECT_FALSE(RangeIsFree(f.s, f.n, 40, 1, false));
  EXPECT_FALSE(MarkClustersUsed(f.s, f.n, 10, 0));
  EXPECT_FALSE(MarkClustersUsed(f.s, f.n, 70, 2));
  EXPECT_TRUE(MarkClustersFree(f.s, f.n, 0, 64));
  EXPECT_TRUE(RangeIsFree(f.s, f.n, 0, 64, false));
}

TEST(VolumeBitmapTest, MftZoneStaysOutOfTheFreeList) {
  Fixture f(200, {{0, 10}});
  f.s.MftZoneStart = 50;
  f.s.MftZoneEnd = 100;  // half-open: 50..99
  f.s.MftZoneLength = 50;
  f.n.AvoidMftZone = true;
  BuildFreeList(f.s, f.n);
  EXPECT_EQ(f.Segments(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{10, 40}, {100, 100}}));
  // Freeing inside the zone changes nothing; a run reaching past it frees
  // only the part outside.
  const std::vector<std::uint8_t> before = f.n.VolumeBitmap;
  std::int32_t start = 60, count = 20;
  FreeRunOutsideZone(f.s, f.n, start, count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(f.n.VolumeBitmap, before);
  MarkClustersUsed(f.s, f.n, 100, 20);
  start = 90;
  count = 20;
  FreeRunOutsideZone(f.s, f.n, start, count);
  EXPECT_EQ(start, 100);
  EXPECT_EQ(count, 10);
  EXPECT_TRUE(RangeIsFree(f.s, f.n, 100, 10, false));
  EXPECT_FALSE(RangeIsFree(f.s, f.n, 99, 1, false));
}

TEST(VolumeBitmapTest, FatVolumesUseEngineNumbering) {
  Fixture f(64, {{0, 8}}, /*ntfs=*/false);
  // File-system clusters 0..7 are engine clusters 2..9.
  EXPECT_FALSE(RangeIsFree(f.s, f.n, 9, 1, false));
  EXPECT_TRUE(RangeIsFree(f.s, f.n, 10, 5, false));
  EXPECT_EQ(FindFreeCluster(f.s, f.n, 2, 20), 10);
  BuildFreeList(f.s, f.n);
  EXPECT_EQ(f.Segments(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{10, 56}}));
}

TEST(VolumeBitmapTest, HeldRunsAreReconciledWithTheBitmap) {
  Fixture f(100, {});
  // Held: 10..19 (the file system reports it free), 30..39 of which 34..35
  // were reused by the file system, 50..59 wholly reused.
  f.s.HeldFree = {{10, 10, 1}, {10, 30, 2}, {10, 50, 3}};
  f.s.HeldFreeCount = 3;
  MarkClustersUsed(f.s, f.n, 34, 2);
  MarkClustersUsed(f.s, f.n, 50, 10);
  ReconcileHeldFree(f.s, f.n);
  std::vector<std::tuple<std::int32_t, std::int32_t, std::uint64_t>> got;
  for (const auto& h : f.s.HeldFree) got.emplace_back(h.Start, h.Length, h.FreedTick);
  EXPECT_EQ(got, (std::vector<std::tuple<std::int32_t, std::int32_t, std::uint64_t>>{
                     {10, 10, 1}, {30, 4, 2}, {36, 4, 2}}));
  EXPECT_EQ(f.s.HeldFreeCount, 3);
  // Held clusters stay out of the free list: they are now marked used.
  EXPECT_FALSE(RangeIsFree(f.s, f.n, 10, 1, false));
  EXPECT_FALSE(RangeIsFree(f.s, f.n, 36, 1, false));
}

}  // namespace
}  // namespace zarnix::ntfs

#include "ntfs/NtfsAnalysis.h"

namespace zarnix::ntfs {
namespace {

TEST(PagingZoneTest, ReservedZoneKeepsClearOfTheMftZone) {
  struct Case {
    std::int32_t ZoneStart, ZoneEnd, Mb, WantStart, WantEnd;
  };
  // 4 KiB clusters: 256 per MB; the threshold is (Mb + 32) MB.
  const std::vector<Case> cases = {
      {100, 1000, 10, 1000, 1000 + 2560 + 2},        // MFT zone low: after it
      {200000, 210000, 10, 200000 - 2560 - 2, 200000},  // MFT zone high: just before it
      {100, 262000, 10, 262000, 262144},              // clipped at the end of the volume
  };
  for (const Case& c : cases) {
    engine::EngineState s;
    NtfsState n;
    s.BytesPerCluster = 4096;
    s.ClusterCount = 262144;
    s.MftZoneStart = c.ZoneStart;
    s.MftZoneEnd = c.ZoneEnd;
    n.PlannedPagingMb = c.Mb;
    ReserveZoneForPagingFile(s, n);
    EXPECT_EQ(s.ReservedZoneStart, c.WantStart) << c.ZoneStart;
    EXPECT_EQ(s.ReservedZoneEnd, c.WantEnd) << c.ZoneStart;
  }
}

}  // namespace
}  // namespace zarnix::ntfs
