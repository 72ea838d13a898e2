// The sweep that finds clusters two records claim, and claimed clusters the
// bitmap calls free.
#include <gtest/gtest.h>

#include <set>

#include "ntfs/ClusterClaims.h"

using zarnix::ntfs::ClaimFault;
using zarnix::ntfs::ClusterClaims;

namespace {

// One claimed run: the record that owns it, its first cluster and its cluster count.
struct Claim {
  std::int64_t record, start, length;
};

}  // namespace

// Only runs of different records count as cross-linked. A record overlapping itself passes, and so
// do runs that just touch, such as 0..9 and 10..14. The reported Cluster is the first shared one
// whatever the order of Add calls: record 30's 20..23 against record 31's 22..29 gives 22.
TEST(ClusterClaims, FindsOverlapsBetweenRecordsOnly) {
  struct Case {
    const char* name;
    std::vector<Claim> claims;
    ClaimFault fault;
    std::int64_t cluster;
  };
  const Case cases[] = {
      {"neighbours touch, no overlap", {{30, 0, 10}, {31, 10, 5}, {32, 15, 1}}, ClaimFault::kNone, -1},
      {"one record claims a cluster twice", {{30, 0, 10}, {30, 5, 10}}, ClaimFault::kNone, -1},
      {"last run into another's first", {{30, 0, 4}, {30, 20, 4}, {31, 22, 8}}, ClaimFault::kCrossLinked, 22},
      {"overlap in the middle, claims out of order", {{31, 50, 1}, {30, 0, 100}}, ClaimFault::kCrossLinked, 50},
      {"several runs of one record across another's run",
       {{31, 0, 20}, {30, 5, 1}, {30, 6, 100}, {30, 10, 1}},
       ClaimFault::kCrossLinked,
       5},
      {"one cluster shared at the end", {{30, 0, 10}, {31, 9, 1}}, ClaimFault::kCrossLinked, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClusterClaims claims;
    for (const Claim& k : c.claims) claims.Add(k.record, k.start, k.length);
    // The bitmap callback reports every cluster as in use, so only an overlap can fault.
    const auto check = claims.Check([](std::int64_t) { return true; });
    EXPECT_EQ(check.Fault, c.fault);
    if (c.fault == ClaimFault::kCrossLinked) {
      EXPECT_EQ(check.Cluster, c.cluster);
      EXPECT_NE(check.Record, check.OtherRecord);
    }
  }
}

// The callback answers true for clusters in use. 107 lies inside record 30's 100..115 and is
// reported, while the clean set claims runs that go around it.
TEST(ClusterClaims, ClaimedClusterTheBitmapCallsFree) {
  ClusterClaims claims;
  claims.Add(30, 100, 16);
  claims.Add(31, 200, 4);
  const std::set<std::int64_t> freeClusters = {107, 203};
  const auto check = claims.Check([&](std::int64_t c) { return freeClusters.count(c) == 0; });
  EXPECT_EQ(check.Fault, ClaimFault::kMarkedFree);
  EXPECT_EQ(check.Cluster, 107);
  EXPECT_EQ(check.Record, 30);

  ClusterClaims clean;
  clean.Add(30, 100, 7);
  clean.Add(30, 108, 8);
  EXPECT_EQ(clean.Check([&](std::int64_t c) { return freeClusters.count(c) == 0; }).Fault, ClaimFault::kNone);
}
