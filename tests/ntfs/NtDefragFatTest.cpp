// Defragmenting a FAT volume under Windows XP: the whole move phases over
// the FAT control operations, with a small stand-in for the FAT reader
// (the files of the root folder, their runs from the file system). Checked
// with fsck.fat and mtools; a second pass has nothing to do.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/FreeSegments.h"
#include "engine/MapModel.h"
#include "infra/ErrorState.h"
#include "ntfs/NtDefrag.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/VolumeBitmap.h"
#include "tests/support/FakeClock.h"
#include "platform/FileBlockDevice.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "tests/platform/MtoolsFatImage.h"
#include "tests/platform/NtCtlImageBuilder.h"
#include "tests/support/PassThroughDevice.h"

namespace zarnix::ntfs {
namespace {

using zarnix::testing::PatternBytes;
using zarnix::testing::Quote;
using zarnix::testing::RunTool;

// The analysis a FAT reader would do, reduced to a flat root folder whose
// names the test knows.
class RootFolderAnalysis final : public engine::VolumeBackend {
 public:
  RootFolderAnalysis(NtfsState& n, platform::ntctl::NtVolumeControl& v, std::vector<std::string> names)
      : n_(n), v_(v), names_(std::move(names)) {}
  bool IdentifyVolume(engine::EngineState& s, bool) override {
    s.IsNtfs = false;
    s.FileSystemName = v_.FileSystemName();
    s.BytesPerSector = static_cast<std::int32_t>(v_.BytesPerSector());
    s.BytesPerCluster = static_cast<std::int32_t>(v_.BytesPerCluster());
    s.SectorsPerCluster = s.BytesPerCluster / s.BytesPerSector;
    s.ClusterCount = static_cast<std::int32_t>(v_.TotalClusters());
    s.FatEntryCount = s.ClusterCount + 2;
    s.LastCluster = s.ClusterCount + 1;
    s.DiskTotalClusters = s.ClusterCount;
    s.MaxFileClusters = engine::kMaxInt32 / s.BytesPerCluster;
    return true;
  }
  bool ReadFat(engine::EngineState&) override { return true; }
  std::int32_t FindFileChain(engine::EngineState&, const std::string&, engine::RunList& runs) override {
    runs.Clear();
    return 0;
  }
  bool ScanFat(engine::EngineState& s) override {
    engine::SizeMapCells(s);
    n_.Volume = &v_;
    if (!LoadVolumeBitmap(s, n_)) return false;
    BuildFreeList(s, n_);
    return true;
  }
  bool WalkFolders(engine::EngineState& s) override {
    for (const std::string& name : names_) {
      s.FileNames.resize(static_cast<std::size_t>(s.FileTableCount) + 1);
      const std::int32_t i = engine::AddFileEntry(s, engine::FileEntry{});
      s.FileNames.resize(static_cast<std::size_t>(i) + 1);
      s.FileNames[static_cast<std::size_t>(i)] = name;
      engine::RunList runs;
      const std::int64_t total = OpenAndGetFileRuns(s, n_, i, "E:\\" + name, runs);
      engine::FileEntry& e = s.FileTable[static_cast<std::size_t>(i)];
      e.FirstCluster = runs.Count() > 0 ? runs.Starts[0] : 0;
      e.SizeSectors = static_cast<std::int32_t>(total) * s.SectorsPerCluster;
      if (runs.Count() > 1) e.Flags |= engine::Fragmented;
      s.FileCount += 1;
    }
    return true;
  }

 private:
  NtfsState& n_;
  platform::ntctl::NtVolumeControl& v_;
  std::vector<std::string> names_;
};

// Counts the barriers; fails the failAt-th one (once) with EIO.
class FailingBarrierDevice final : public zarnix::testing::PassThroughDevice {
 public:
  explicit FailingBarrierDevice(platform::BlockDevice& inner) : PassThroughDevice(inner) {}
  platform::IoStatus Sync() override { return ++syncs == failAt ? EIO : inner_.Sync(); }
  int syncs = 0;
  int failAt = 0;
};

class NtDefragFatTest : public ::testing::TestWithParam<int>, protected zarnix::testing::MtoolsFatImage {
 protected:
  void SetUp() override {
    dir_ = zarnix::testing::MakeTempDir("ntdfat");
    image_ = dir_ / "fat.img";
    const int bits = GetParam();
    int rc = -1;
    RunTool("mkfs.fat -C -F " + std::to_string(bits) + " -s 1 " + Quote(image_.string()) + " " +
                   std::to_string(bits == 32 ? 40 * 1024 : bits == 16 ? 4 * 1024 : 1024) + " >/dev/null 2>&1",
               &rc);
    ASSERT_EQ(rc, 0);
    for (int i = 0; i < 60; ++i) Put("PAD" + std::to_string(i) + ".BIN", 1024 + 512 * static_cast<std::size_t>(i % 3), 700u + static_cast<std::uint32_t>(i));
    for (int i = 0; i < 60; i += 2) {
      Mtools("mdel -i " + Quote(image_.string()) + " ::PAD" + std::to_string(i) + ".BIN");
      content_.erase("PAD" + std::to_string(i) + ".BIN");
    }
    if (bits == 32) {
      RunTool("printf '\\377\\377\\377\\377' | dd of=" + Quote(image_.string()) +
                 " bs=1 seek=1004 conv=notrunc 2>/dev/null");
    }
    Put("FRAG1.BIN", 12000, 1);
    Put("FRAG2.BIN", 7000, 2);
    Put("FRAG3.BIN", 20000, 3);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  NtDefragOutcome Defrag(std::int32_t& fragmentedAfter) {
    ErrorState errors;
    int syncs = 0;
    const NtDefragOutcome out = Defrag(fragmentedAfter, 0, errors, syncs);
    EXPECT_FALSE(errors.ErrorOccurred) << errors.ErrorText << " [" << errors.ErrorSource << "]";
    return out;
  }
  // failAt: the barrier that fails (0: none); syncs gets how many there were.
  NtDefragOutcome Defrag(std::int32_t& fragmentedAfter, int failAt, ErrorState& errors, int& syncs) {
    int err = 0;
    auto file = platform::FileBlockDevice::Open(image_, true, {}, err);
    EXPECT_TRUE(file);
    if (!file) return {};
    FailingBarrierDevice device(*file);
    platform::ntctl::NtVolumeOpenResult opened = platform::ntctl::OpenNtVolume(device, true);
    EXPECT_TRUE(opened.Volume) << opened.Message;
    if (!opened.Volume) return {};
    platform::FakeClock clock;
    engine::EngineState s;
    s.Clock = &clock;
    s.IsWinNT = true;
    s.IsWinXP = true;
    s.DriveName = "E:";
    s.DriveRoot = "E:\\";
    s.MapCellCount = 100;
    NtfsState n;
    std::vector<std::string> names;
    for (const auto& [name, data] : content_) names.push_back(name);
    RootFolderAnalysis analysis(n, *opened.Volume, names);
    device.syncs = 0;
    device.failAt = failAt;
    const NtDefragOutcome out = DefragNtVolume(s, n, *opened.Volume, &analysis, nullptr);
    syncs = device.syncs;
    device.failAt = 0;
    errors = s.Errors;
    fragmentedAfter = 0;
    for (std::int32_t i = 1; i <= s.FileTableCount; ++i) {
      if (s.FileTable[static_cast<std::size_t>(i)].Flags & engine::Fragmented) ++fragmentedAfter;
    }
    return out;
  }
};

TEST_P(NtDefragFatTest, WholeDefragmentKeepsTheVolumeConsistentAndLeavesNothingToDo) {
  std::int32_t fragmented = 0;
  const NtDefragOutcome first = Defrag(fragmented);
  EXPECT_GT(first.MovedFiles, 0);
  EXPECT_EQ(fragmented, 0);
  ExpectCleanWithEveryFileAsWritten();
  const NtDefragOutcome second = Defrag(fragmented);
  EXPECT_EQ(second.MovedFiles, 0);
}

// A barrier failing during the pass stops it with the write error and its
// code; the volume is left with at worst clusters in use by no file, every
// file intact.
TEST_P(NtDefragFatTest, FailedBarrierStopsThePassWithItsCodeAndKeepsEveryFile) {
  const std::filesystem::path pristine = dir_ / "pristine.img";
  std::filesystem::copy_file(image_, pristine);
  std::int32_t fragmented = 0;
  ErrorState errors;
  int syncs = 0;
  Defrag(fragmented, 0, errors, syncs);
  ASSERT_FALSE(errors.ErrorOccurred) << errors.ErrorText;
  ASSERT_GT(syncs, 4);
  // The first moves' barriers one by one (each move has its own), and the last.
  std::vector<int> points;
  for (int k = 1; k <= syncs; ++k) {
    if (k <= 9 || k == syncs) points.push_back(k);
  }
  for (const int k : points) {
    SCOPED_TRACE("barrier " + std::to_string(k) + " of " + std::to_string(syncs));
    std::filesystem::copy_file(pristine, image_, std::filesystem::copy_options::overwrite_existing);
    Defrag(fragmented, k, errors, syncs);
    EXPECT_TRUE(errors.ErrorOccurred);
    EXPECT_EQ(errors.ErrorText, "Error writing drive -> 1117");
    int rc = -1;
    const std::string fsck = RunTool("fsck.fat -n " + Quote(image_.string()) + " 2>&1", &rc);
    if (rc != 0) {
      // Clusters in use by no file (a move's source or target whose switch
      // was not known to be durable) are all a checker may find.
      std::istringstream lines(fsck);
      std::string line;
      while (std::getline(lines, line)) {
        if (line.empty() || line.rfind("fsck.fat", 0) == 0 || line.rfind("Leaving", 0) == 0 ||
            line.find(image_.string()) != std::string::npos) {
          continue;
        }
        EXPECT_NE(line.find("unused clusters"), std::string::npos) << fsck;
      }
    }
    ExpectEveryFileAsWritten();
  }
}

INSTANTIATE_TEST_SUITE_P(FatWidths, NtDefragFatTest, ::testing::Values(12, 16, 32),
                         [](const ::testing::TestParamInfo<int>& i) { return "Fat" + std::to_string(i.param); });

}  // namespace
}  // namespace zarnix::ntfs
