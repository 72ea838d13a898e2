// Compaction in place (the MFT, folders) on a scripted volume: the second
// run moves up behind the first, a movable file in the way is moved out
// first, an unmovable one or a folder leaves the file where it is.
#include <gtest/gtest.h>

#include <map>

#include "engine/FreeSegments.h"
#include "engine/MapModel.h"
#include "ntfs/NtMover.h"
#include "ntfs/SpecialFiles.h"
#include "ntfs/VolumeBitmap.h"
#include "platform/FakeClock.h"
#include "tests/ntfs/NtMoverScriptedVolume.h"

namespace zarnix::ntfs {
namespace {

namespace ntctl = platform::ntctl;

using testing::kClusters;
using FakeVolume = testing::ScriptedVolume;

class CompactTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s.Clock = &clock;
    s.IsWinNT = true;
    s.IsWinXP = true;
    s.DriveName = "E:";
    s.DriveRoot = "E:\\";
    engine::ResetPassState(s);
    s.IsNtfs = true;
    s.BytesPerSector = 512;
    s.BytesPerCluster = 512;
    s.SectorsPerCluster = 1;
    s.ClusterCount = static_cast<std::int32_t>(kClusters);
    s.FatEntryCount = s.ClusterCount;
    s.LastCluster = s.ClusterCount - 1;
    s.MapCellCount = 64;
    s.MovePhaseActive = true;
    engine::SizeMapCells(s);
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
  FakeVolume volume;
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
    volume = FakeVolume{};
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

}  // namespace
}  // namespace zarnix::ntfs
