// The MFT zone the emulated volume data reports: behind the extent that
// holds the MFT's last clusters, as long as the file system reserves, cut
// at the volume's end.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ntctl/MftZone.h"

namespace zarnix::platform::ntctl {
namespace {

struct ZoneCase {
  const char* name;
  std::vector<MftExtent> extents;  // in VCN order
  std::int64_t zoneClusters;
  std::int64_t totalClusters;
  MftZoneRange expected;
};

TEST(MftZoneTest, ZoneFollowsTheMftsGrowingEnd) {
  const ZoneCase cases[] = {
      // mkntfs on 64 MB with 4 KB clusters: 7 clusters at 4, an eighth kept.
      {"small volume, MFT at the front", {{4, 7}}, 2047, 16383, {11, 2058}},
      {"MFT in the middle", {{500000, 64}}, 125000, 1000000, {500064, 625064}},
      // The newest piece lies below the first run: the zone follows it, and
      // the first run is left outside.
      {"fragmented, last piece low", {{4, 16}, {9000, 32}, {300, 8}}, 2000, 16000, {308, 2308}},
      {"fragmented, last piece high", {{4, 16}, {300, 8}, {9000, 32}}, 2000, 16000, {9032, 11032}},
      {"unallocated extent skipped", {{4, 16}, {-1, 8}, {300, 8}, {-1, 4}}, 100, 16000, {308, 408}},
      {"clamped at the volume's end", {{15900, 50}}, 2000, 16000, {15950, 16000}},
      {"MFT ends at the volume's end", {{15950, 50}}, 2000, 16000, {16000, 16000}},
      {"extent past the volume's end", {{15990, 50}}, 2000, 16000, {16000, 16000}},
      {"no allocated extent", {{-1, 8}}, 2000, 16000, {16000, 16000}},
      {"nothing reserved", {{4, 7}}, 0, 16000, {11, 11}},
  };
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MftZoneRange z = ReportedMftZone(c.extents, c.zoneClusters, c.totalClusters);
    EXPECT_EQ(z.Start, c.expected.Start);
    EXPECT_EQ(z.End, c.expected.End);
  }
}

TEST(MftZoneTest, DamagedFiguresNeverLeaveTheVolume) {
  const std::int64_t huge = INT64_MAX - 3;
  const std::vector<MftExtent> extents = {{huge, huge}};
  const MftZoneRange z = ReportedMftZone(extents, huge, 1000);
  EXPECT_EQ(z, (MftZoneRange{1000, 1000}));
  const MftZoneRange negative = ReportedMftZone(std::vector<MftExtent>{{4, 7}}, -5, 1000);
  EXPECT_EQ(negative, (MftZoneRange{11, 11}));
}

}  // namespace
}  // namespace zarnix::platform::ntctl
