// What NT 4.0 and Windows 2000 change in the move loop, on a scripted volume
// and a fake clock: needs rounded to 16 clusters, and clusters given up by a
// move held back for 7 seconds before they are placed on again.
#include <gtest/gtest.h>

#include "engine/DefragPass.h"
#include "engine/FreeSegments.h"
#include "engine/MapModel.h"
#include "engine/MoveFile.h"
#include "engine/SizeClass.h"
#include "ntfs/NtMover.h"
#include "ntfs/VolumeBitmap.h"
#include "tests/support/FakeClock.h"
#include "tests/ntfs/NtMoverScriptedVolume.h"

namespace zarnix::ntfs {
namespace {

using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;

struct Edition {
  const char* name;
  bool win2000;
  std::int64_t expectedTarget;  // where the fragmented file goes
};

class EditionTest : public ::testing::TestWithParam<Edition> {
 protected:
  void SetUp() override {
    const Edition& e = GetParam();
    testing::PrepareScriptedPass(s, clock, {"E:", true, testing::kClusters, 64, e.win2000});
    // A 12-cluster gap at 20, the 10-cluster file in two pieces further up.
    volume.Place("\\boot", {{0, 20}});
    volume.Place("\\fill", {{32, 68}});
    volume.Place("\\frag.dat", {{100, 5}, {140, 5}});
    n.Volume = &volume;
    n.AvoidMftZone = true;  // as the analysis leaves it: files go to the start of a run
    s.FileNames = {"", "frag.dat"};
    s.FileTable.resize(2);
    s.FileTableCount = 1;
    s.FileTable[1].FirstCluster = 100;
    s.FileTable[1].SizeSectors = 10;
    s.FileTable[1].Flags = engine::Fragmented;
    s.FragmentedLeft = 1;
    s.SizeClassNext.assign(2, 0);
    engine::FillSizeClassLimits(s);
    ASSERT_TRUE(LoadVolumeBitmap(s, n));
    BuildFreeList(s, n);
  }
  platform::FakeClock clock{500000};
  engine::EngineState s;
  NtfsState n;
  testing::ScriptedVolume volume;
};

TEST_P(EditionTest, PlacementRoundsAndHoldsFreedClustersAsTheEditionDoes) {
  const Edition& e = GetParam();
  NtMoveBackend backend(s, n);
  engine::DefragContext ctx(s, backend);
  engine::ResetPlacementState(ctx);
  ASSERT_TRUE(engine::DefragFiles(ctx, false, false));
  EXPECT_EQ(volume.Runs("\\frag.dat"), (Runs{{e.expectedTarget, 10}}));
  EXPECT_EQ(s.FragmentedLeft, 0);
  if (!e.win2000) {
    // XP: the old clusters are free for placement at once.
    EXPECT_EQ(s.HeldFreeCount, 0);
    EXPECT_NE(engine::FindFreeSlotContaining(s, 140), 0);
    return;
  }
  // 2000: held back, and still held 6.9 seconds after the move.
  ASSERT_GT(s.HeldFreeCount, 0);
  EXPECT_EQ(engine::FindFreeSlotContaining(s, 140), 0);
  const std::uint64_t freedAt = s.HeldFree.front().FreedTick;
  ASSERT_LE(clock.TickMs(), freedAt + 6900);
  clock.AdvanceMs(freedAt + 6900 - clock.TickMs());
  ctx.p.PurgeTick = 0;
  engine::ProgressTick(ctx, true);
  EXPECT_EQ(engine::FindFreeSlotContaining(s, 140), 0);
  // Past 7 seconds they come back.
  clock.AdvanceMs(200);
  ctx.p.PurgeTick = 0;
  engine::ProgressTick(ctx, true);
  EXPECT_EQ(s.HeldFreeCount, 0);
  EXPECT_NE(engine::FindFreeSlotContaining(s, 140), 0);
}

// XP takes the 12-cluster gap at 20; on 2000 the need is rounded to 16, so
// the file goes to the first run of at least 16 clusters (at 105).
INSTANTIATE_TEST_SUITE_P(Editions, EditionTest,
                         ::testing::Values(Edition{"Xp", false, 20}, Edition{"Win2000", true, 105}),
                         [](const ::testing::TestParamInfo<Edition>& i) { return i.param.name; });

}  // namespace
}  // namespace zarnix::ntfs
