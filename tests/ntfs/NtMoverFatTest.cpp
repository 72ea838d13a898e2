// The NT file mover on FAT volumes (Windows 2000/XP): fragmented files made
// whole through the control operations, checked by mtools and fsck.fat.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "engine/DefragPass.h"
#include "engine/FreeSegments.h"
#include "engine/MapModel.h"
#include "engine/MoveFile.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/NtMover.h"
#include "ntfs/VolumeBitmap.h"
#include "tests/support/FakeClock.h"
#include "platform/FileBlockDevice.h"
#include "platform/files/fat/FatDriveFiles.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "tests/platform/MtoolsFatImage.h"
#include "tests/platform/NtCtlImageBuilder.h"
#include "tests/support/ResultAssert.h"

namespace zarnix::ntfs {
namespace {

using zarnix::testing::PatternBytes;
using zarnix::testing::Quote;
using zarnix::testing::RunTool;

class NtMoverFatTest : public ::testing::TestWithParam<int>, protected zarnix::testing::MtoolsFatImage {
 protected:
  void SetUp() override {
    dir_ = zarnix::testing::MakeTempDir("ntmvfat");
    image_ = dir_ / "fat.img";
    int rc = -1;
    const int bits = GetParam();
    RunTool("mkfs.fat -C -F " + std::to_string(bits) + " -s 1 " + Quote(image_.string()) + " " +
                   std::to_string(bits == 32 ? 40 * 1024 : bits == 16 ? 4 * 1024 : 1024) + " >/dev/null 2>&1",
               &rc);
    ASSERT_EQ(rc, 0);
    for (int i = 0; i < 60; ++i) Put("PAD" + std::to_string(i) + ".BIN", 1024, 500u + static_cast<std::uint32_t>(i));
    for (int i = 0; i < 60; i += 2) {
      Mtools("mdel -i " + Quote(image_.string()) + " ::PAD" + std::to_string(i) + ".BIN");
      content_.erase("PAD" + std::to_string(i) + ".BIN");
    }
    if (bits == 32) {
      // FAT32 keeps a next-free hint that would send new files past the
      // pads; "unknown" makes the allocator start from the front again.
      RunTool("printf '\\377\\377\\377\\377' | dd of=" + Quote(image_.string()) +
                 " bs=1 seek=1004 conv=notrunc 2>/dev/null");
    }
    Put("FRAG1.BIN", 12000, 1);
    Put("FRAG2.BIN", 7000, 2);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The image opened as FAT under XP, and the engine's state over it as a
  // pass has it when its moves begin: the geometry, the map, the volume
  // bitmap and the free list.
  struct Opened {
    std::unique_ptr<platform::FileBlockDevice> device;
    platform::ntctl::NtVolumeOpenResult opened;
    platform::FakeClock clock;
    engine::EngineState s;
    NtfsState n;
    platform::ntctl::NtVolumeControl& Volume() { return *opened.Volume; }
  };
  void OpenForMoves(Opened& o) {
    int err = 0;
    o.device = platform::FileBlockDevice::Open(image_, true, {}, err);
    ASSERT_TRUE(o.device);
    o.opened = platform::ntctl::OpenNtVolume(*o.device, true);
    ASSERT_TRUE(o.opened.Volume) << o.opened.Message;
    platform::ntctl::NtVolumeControl& volume = o.Volume();
    engine::EngineState& s = o.s;
    s.Clock = &o.clock;
    s.IsWinNT = true;
    s.IsWinXP = true;
    s.DriveName = "E:";
    s.DriveRoot = "E:\\";
    engine::ResetPassState(s);
    s.IsNtfs = false;
    s.BytesPerSector = static_cast<std::int32_t>(volume.BytesPerSector());
    s.BytesPerCluster = static_cast<std::int32_t>(volume.BytesPerCluster());
    s.SectorsPerCluster = s.BytesPerCluster / s.BytesPerSector;
    s.ClusterCount = static_cast<std::int32_t>(volume.TotalClusters());
    s.FatEntryCount = s.ClusterCount + 2;
    s.LastCluster = s.ClusterCount + 1;
    s.MapCellCount = 200;
    engine::SizeMapCells(s);
    s.MovePhaseActive = true;
    o.n.Volume = &volume;
    ASSERT_TRUE(LoadVolumeBitmap(s, o.n));
    BuildFreeList(s, o.n);
  }
  // Closes the volume, then the image must pass fsck.fat and every file
  // read back as last written.
  void CloseAndCheck(Opened& o) {
    o.opened.Volume.reset();
    o.device.reset();
    ExpectCleanWithEveryFileAsWritten();
  }
};

TEST_P(NtMoverFatTest, FragmentedFilesBecomeWholeAndTheVolumeStaysConsistent) {
  Opened o;
  ASSERT_NO_FATAL_FAILURE(OpenForMoves(o));
  engine::EngineState& s = o.s;
  NtfsState& n = o.n;

  // The two files as an analysis would list them, runs from the file system.
  const std::vector<std::string> names = {"FRAG1.BIN", "FRAG2.BIN"};
  s.FileNames.assign(1, "");
  s.FileTable.resize(1);
  for (const std::string& name : names) {
    s.FileNames.push_back(name);
    engine::FileEntry e;
    s.FileTable.push_back(e);
    s.FileTableCount += 1;
    engine::RunList runs;
    ASSERT_GT(OpenAndGetFileRuns(s, n, s.FileTableCount, "E:\\" + name, runs), 0);
    ASSERT_GT(runs.Count(), 1u) << name << " must start fragmented";
    s.FileTable.back().FirstCluster = runs.Starts[0];
    s.FileTable.back().SizeSectors = static_cast<std::int32_t>(runs.TotalClusters()) * s.SectorsPerCluster;
    s.FileTable.back().Flags = engine::Fragmented;
    s.FragmentedLeft += 1;
  }

  NtMoveBackend backend(s, n);
  engine::DefragContext ctx(s, backend);
  engine::ResetPlacementState(ctx);
  for (std::int32_t f = 1; f <= s.FileTableCount; ++f) {
    const std::int32_t need = engine::ClustersOf(s, f);
    const std::int32_t slot = engine::FindRunForFile(s, s.FreeFirst, need);
    ASSERT_NE(slot, 0);
    const std::int32_t target = s.FreeStart[static_cast<std::size_t>(slot)];
    ASSERT_TRUE(engine::MoveFile(ctx, f, target, false)) << s.FileNames[static_cast<std::size_t>(f)];
    engine::RunList now;
    ASSERT_GT(OpenAndGetFileRuns(s, n, f, "E:\\" + s.FileNames[static_cast<std::size_t>(f)], now), 0);
    ASSERT_EQ(now.Count(), 1u);
    EXPECT_EQ(now.Starts[0], target);
    EXPECT_EQ(s.FileTable[static_cast<std::size_t>(f)].FirstCluster, target);
    EXPECT_EQ(s.FileTable[static_cast<std::size_t>(f)].Flags & engine::Fragmented, 0u);
  }
  EXPECT_EQ(s.FragmentedLeft, 0);
  // The engine's free list agrees with the file system's bitmap after the moves.
  const std::int64_t listed = engine::ListedFreeClusters(s);
  engine::EngineState fresh = s;
  NtfsState n2;
  n2.Volume = &o.Volume();
  ASSERT_TRUE(LoadVolumeBitmap(fresh, n2));
  BuildFreeList(fresh, n2);
  EXPECT_EQ(listed, engine::ListedFreeClusters(fresh));

  CloseAndCheck(o);
}

// A move starts from the runs read just before it only while nothing
// changed the file in between. Grown in between, through this volume or by
// another program, the file must not be taken for moved whole as read: the
// mover reports no whole move and the file table follows the file.
TEST_P(NtMoverFatTest, AFileGrownBetweenReadingItsRunsAndMovingItIsNotTakenForMovedWhole) {
  struct Case {
    const char* what;
    bool byAnotherProgram;
  };
  const Case cases[] = {{"grown through this volume", false}, {"grown by another program", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (&c != &cases[0]) {
      // Each case on an image of its own.
      TearDown();
      content_.clear();
      SetUp();
    }
    Opened o;
    ASSERT_NO_FATAL_FAILURE(OpenForMoves(o));
    platform::ntctl::NtVolumeControl& volume = o.Volume();
    engine::EngineState& s = o.s;
    NtfsState& n = o.n;
    s.FileNames = {"", "FRAG1.BIN"};
    s.FileTable.resize(2);
    s.FileTableCount = 1;
    engine::RunList runs;
    ASSERT_GT(OpenAndGetFileRuns(s, n, 1, "E:\\FRAG1.BIN", runs), 0);
    engine::FileEntry& entry = s.FileTable[1];
    entry.FirstCluster = runs.Starts[0];
    entry.SizeSectors = static_cast<std::int32_t>(runs.TotalClusters()) * s.SectorsPerCluster;
    entry.Flags = engine::Fragmented;
    s.FragmentedLeft = 1;
    const std::int32_t need = engine::ClustersOf(s, 1);
    // The end of the largest free run: the growth takes clusters from the
    // front, so the target stays free.
    std::size_t largest = 0;
    for (std::size_t slot = 1; slot < s.FreeLength.size(); ++slot) {
      if (largest == 0 || s.FreeLength[slot] > s.FreeLength[largest]) largest = slot;
    }
    ASSERT_NE(largest, 0u);
    ASSERT_GT(s.FreeLength[largest], need + 8);
    const std::int32_t target = s.FreeStart[largest] + s.FreeLength[largest] - need - 4;

    NtMoveBackend backend(s, n);
    engine::RunList read;
    ASSERT_TRUE(backend.ReadRuns(1, read));
    const std::vector<std::uint8_t> more = PatternBytes(3 * 4096, 9);
    std::vector<std::uint8_t>& data = content_["FRAG1.BIN"];
    if (c.byAnotherProgram) {
      int err = 0;
      auto other = platform::FileBlockDevice::Open(image_, true, {}, err);
      ASSERT_TRUE(other);
      auto drive = platform::files::OpenFatDrive(*other, {});
      ASSERT_TRUE(Succeeded(drive));
      ASSERT_EQ((*drive)->Write("\\FRAG1.BIN", data.size(), more), 0);
      ASSERT_EQ((*drive)->Flush(), 0);
    } else {
      ASSERT_EQ(volume.FileWrite("\\FRAG1.BIN", static_cast<std::int64_t>(data.size()), more), platform::ntctl::kOk);
    }
    data.insert(data.end(), more.begin(), more.end());

    EXPECT_FALSE(backend.MoveData(1, target, need));
    engine::RunList now;
    ASSERT_GT(OpenAndGetFileRuns(s, n, 1, "E:\\FRAG1.BIN", now), 0);
    EXPECT_GT(now.TotalClusters(), need);
    EXPECT_EQ(entry.FirstCluster, now.Starts[0]);

    ASSERT_EQ(volume.Flush(), platform::ntctl::kOk);
    CloseAndCheck(o);
  }
}

INSTANTIATE_TEST_SUITE_P(FatWidths, NtMoverFatTest, ::testing::Values(12, 16, 32),
                         [](const ::testing::TestParamInfo<int>& i) { return "Fat" + std::to_string(i.param); });

}  // namespace
}  // namespace zarnix::ntfs
