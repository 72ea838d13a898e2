// Compaction in place (the MFT, folders) on a scripted volume: the second
// run moves up behind the first, a movable file in the way is moved out
// first, an unmovable one or a folder leaves the file where it is. Also
// what the MFT zone step moves, and how an entry follows fresh runs.
#include <gtest/gtest.h>

#include <map>

#include "engine/FreeSegments.h"
#include "engine/MapModel.h"
#include "engine/SizeClass.h"
#include "engine/StartLists.h"
#include "ntfs/MoverWorker.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/NtMover.h"
#include "ntfs/SpecialFiles.h"
#include "ntfs/VolumeBitmap.h"
#include "tests/support/FakeClock.h"
#include "platform/registry/MemoryRegistry.h"
#include "tests/ntfs/NtMoverScriptedVolume.h"

namespace zarnix::ntfs {
namespace {

namespace ntctl = platform::ntctl;

using testing::kClusters;
using CompactVolume = testing::ScriptedVolume;

class CompactTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::PrepareScriptedPass(s, clock, {"E:", true, kClusters, 64});
    volume.Place("\\boot", {{0, 16}});
    volume.Place("\\big.dat", {{20, 10}, {60, 10}});
    n.Volume = &volume;
    s.FileNames = {""};
    s.FileTable.resize(1);
    Add("big.dat", engine::Fragmented);
  }
  std::int32_t Add(const std::string& name, std::uint32_t flags) {
    s.FileNames.push_back(name);
    engine::FileEntry e;
    e.Flags = flags;
    const auto& clusters = volume.files["\\" + name];
    e.FirstCluster = static_cast<std::int32_t>(clusters.front());
    e.SizeSectors = static_cast<std::int32_t>(clusters.size());
    s.FileTable.push_back(e);
    s.FileTableCount += 1;
    return s.FileTableCount;
  }
  void Ready() {
    ASSERT_TRUE(LoadVolumeBitmap(s, n));
    BuildFreeList(s, n);
  }
  platform::FakeClock clock{1000};
  engine::EngineState s;
  NtfsState n;
  CompactVolume volume;
};

using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;

TEST_F(CompactTest, SecondRunThatFitsBehindTheFirstJoinsItInOneMove) {
  Ready();
  NtMoveBackend backend(s, n);
  engine::DefragContext ctx(s, backend);
  engine::ResetPlacementState(ctx);
  CompactInPlace(ctx, n, 1);
  EXPECT_EQ(volume.Runs("\\big.dat"), (Runs{{20, 20}}));
  EXPECT_EQ(s.MovedCount, 1);
  EXPECT_EQ(s.FileTable[1].Flags & engine::KeepInPlace, 0u);
  // The old place of the second run is free again, the new one taken.
  EXPECT_NE(engine::FindFreeSlotContaining(s, 60), 0);
  EXPECT_EQ(engine::FindFreeSlotContaining(s, 35), 0);
}

TEST_F(CompactTest, MovableFileInTheWayIsMovedOutFirst) {
  volume.Place("\\obst.dat", {{30, 5}});
  Add("obst.dat", 0);
  Ready();
  NtMoveBackend backend(s, n);
  engine::DefragContext ctx(s, backend);
  engine::ResetPlacementState(ctx);
  CompactInPlace(ctx, n, 1);
  EXPECT_EQ(volume.Runs("\\big.dat"), (Runs{{20, 20}}));
  const Runs obst = volume.Runs("\\obst.dat");
  ASSERT_EQ(obst.size(), 1u);
  EXPECT_GE(obst[0].first, 40) << "moved out of the room the second run needs";
  EXPECT_EQ(s.FileTable[2].FirstCluster, obst[0].first);
}

TEST_F(CompactTest, FolderOrUnmovableFileInTheWayLeavesTheFileInPlace) {
  for (std::uint32_t blocker : {engine::Folder, engine::Unmovable}) {
    SetUp();
    volume = CompactVolume{};
    volume.Place("\\boot", {{0, 16}});
    volume.Place("\\big.dat", {{20, 10}, {60, 10}});
    volume.Place("\\stay", {{30, 5}});
    n.Volume = &volume;
    Add("stay", blocker);
    Ready();
    NtMoveBackend backend(s, n);
    engine::DefragContext ctx(s, backend);
    engine::ResetPlacementState(ctx);
    CompactInPlace(ctx, n, 1);
    EXPECT_EQ(volume.Runs("\\big.dat"), (Runs{{20, 10}, {60, 10}})) << blocker;
    EXPECT_EQ(volume.Runs("\\stay"), (Runs{{30, 5}}));
    EXPECT_NE(s.FileTable[1].Flags & engine::KeepInPlace, 0u) << blocker;
  }
}

// The zone is [MftZoneStart, MftZoneEnd): a file on its last or first
// cluster is moved out of it; one that starts right after it, or ends
// right where it begins, stays.
TEST_F(CompactTest, MftZoneStepMovesOnlyFilesInsideTheHalfOpenZone) {
  struct Case {
    std::int64_t Start;
    bool Moved;
  };
  for (const Case c : {Case{29, true}, Case{30, false}, Case{13, true}, Case{12, false}}) {
    SCOPED_TRACE(c.Start);
    SetUp();
    volume = CompactVolume{};
    volume.Place("\\boot", {{0, 8}});
    volume.Place("\\f.dat", {{c.Start, 4}});
    n.Volume = &volume;
    s.FileNames = {""};
    s.FileTable.resize(1);
    s.FileTableCount = 0;
    Add("f.dat", 0);
    s.MftZoneStart = 16;
    s.MftZoneEnd = 30;
    s.MftZoneLength = 14;
    n.AvoidMftZone = true;
    Ready();
    NtMoveBackend backend(s, n);
    engine::DefragContext ctx(s, backend);
    engine::ResetPlacementState(ctx);
    ClearMftZone(ctx, n);
    const Runs now = volume.Runs("\\f.dat");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].first != c.Start, c.Moved);
    if (c.Moved) {
      EXPECT_TRUE(now[0].first + 4 <= 16 || now[0].first >= 30) << now[0].first;
    }
  }
}

// Fresh runs: the entry's start and size, its place in its size class
// (ordered by start) and the fragment counters follow them; outside the
// move phases the analysis figure does.
TEST_F(CompactTest, EntryFollowsFreshRunsWithItsClassAndCounters) {
  volume.Place("\\a.dat", {{40, 4}});
  volume.Place("\\b.dat", {{50, 4}});
  const std::int32_t a = Add("a.dat", 0);
  const std::int32_t b = Add("b.dat", 0);
  Ready();
  engine::FillSizeClassLimits(s);
  engine::BuildMovableByMask(s, engine::Fragmented, 0);
  engine::BuildSizeClasses(s);
  const std::int32_t cls = engine::SizeClassFor(s, 4);
  ASSERT_EQ(s.SizeClassHead[static_cast<std::size_t>(cls)], b) << "the file nearest the end first";
  s.FragmentedLeft = 1;

  engine::RunList runs;
  runs.Add(80, 4);
  UpdateEntryFromRuns(s, a, 4, runs);
  EXPECT_EQ(s.FileTable[static_cast<std::size_t>(a)].FirstCluster, 80);
  EXPECT_EQ(s.SizeClassHead[static_cast<std::size_t>(cls)], a);
  EXPECT_EQ(s.SizeClassNext[static_cast<std::size_t>(a)], b);

  // Whole again: the move phases have one fragmented file less to do.
  engine::RunList whole;
  whole.Add(20, 20);
  UpdateEntryFromRuns(s, 1, 20, whole);
  EXPECT_EQ(s.FileTable[1].Flags & engine::Fragmented, 0u);
  EXPECT_EQ(s.FileTable[1].SizeSectors, 20);
  EXPECT_EQ(s.FragmentedLeft, 0);

  // In pieces, outside the move phases: the analysis figure counts it.
  s.MovePhaseActive = false;
  s.FragmentedCount = 0;
  engine::RunList split;
  split.Add(50, 2);
  split.Add(90, 2);
  UpdateEntryFromRuns(s, b, 4, split);
  EXPECT_NE(s.FileTable[static_cast<std::size_t>(b)].Flags & engine::Fragmented, 0u);
  EXPECT_EQ(s.FragmentedCount, 1);
  EXPECT_EQ(s.FragmentedLeft, 0);
}

// A compaction step of 2 MB or more goes through the mover worker: the
// request is in the mailbox, answered by the worker, and the run joined.
TEST_F(CompactTest, LargeCompactionStepGoesThroughTheWorker) {
  Ready();
  platform::MemoryRegistry registry;
  MoverChannel channel;
  channel.Registry = &registry;
  registry.CreateKey(platform::RegRoot::LocalMachine, channel.SettingsKeyPath);
  channel.ResolveVolume = [this](const std::string& path) -> ntctl::NtVolumeControl* {
    return path == "\\\\.\\E:" ? &volume : nullptr;
  };
  ASSERT_TRUE(StartMover(s, channel));
  n.Mover = &channel;
  // Clusters of 256 KB make the second run (10 clusters) a 2.5 MB move.
  s.BytesPerCluster = 256 * 1024;
  NtMoveBackend backend(s, n, &channel);
  engine::DefragContext ctx(s, backend);
  engine::ResetPlacementState(ctx);
  CompactInPlace(ctx, n, 1);
  StopMover(s, channel);
  EXPECT_EQ(volume.Runs("\\big.dat"), (Runs{{20, 20}}));
  const auto dword = [&](const char* name) {
    const auto v = registry.GetValue(platform::RegRoot::LocalMachine, channel.SettingsKeyPath, name);
    return v ? v->dword : 0xFFFFFFFFu;
  };
  EXPECT_EQ(dword("VB"), 10u);
  EXPECT_EQ(dword("LC"), 30u);
  EXPECT_EQ(dword("MV"), 1u);
  EXPECT_FALSE(s.Errors.ErrorOccurred) << s.Errors.ErrorText;
}

}  // namespace
}  // namespace zarnix::ntfs
