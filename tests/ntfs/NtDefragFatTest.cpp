// Defragmenting a FAT volume under Windows XP: the whole move phases over
// the FAT control operations, with a small stand-in for the FAT reader
// (the files of the root folder, their runs from the file system). Checked
// with fsck.fat and mtools; a second pass has nothing to do.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/FreeSegments.h"
#include "engine/MapModel.h"
#include "ntfs/NtDefrag.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/VolumeBitmap.h"
#include "platform/FakeClock.h"
#include "platform/FileBlockDevice.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "tests/platform/NtCtlImageBuilder.h"

namespace zarnix::ntfs {
namespace {

using zarnix::testing::PatternBytes;
using zarnix::testing::Quote;
using zarnix::testing::RunCommand;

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

class NtDefragFatTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    dir_ = zarnix::testing::MakeTempDir("ntdfat");
    image_ = dir_ / "fat.img";
    const int bits = GetParam();
    int rc = -1;
    RunCommand("mkfs.fat -C -F " + std::to_string(bits) + " -s 1 " + Quote(image_.string()) + " " +
                   std::to_string(bits == 32 ? 40 * 1024 : bits == 16 ? 4 * 1024 : 1024) + " >/dev/null 2>&1",
               &rc);
    ASSERT_EQ(rc, 0);
    for (int i = 0; i < 60; ++i) Put("PAD" + std::to_string(i) + ".BIN", 1024 + 512 * static_cast<std::size_t>(i % 3), 700u + static_cast<std::uint32_t>(i));
    for (int i = 0; i < 60; i += 2) {
      Mtools("mdel -i " + Quote(image_.string()) + " ::PAD" + std::to_string(i) + ".BIN");
      content_.erase("PAD" + std::to_string(i) + ".BIN");
    }
    if (bits == 32) {
      RunCommand("printf '\\377\\377\\377\\377' | dd of=" + Quote(image_.string()) +
                 " bs=1 seek=1004 conv=notrunc 2>/dev/null");
    }
    Put("FRAG1.BIN", 12000, 1);
    Put("FRAG2.BIN", 7000, 2);
    Put("FRAG3.BIN", 20000, 3);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Mtools(const std::string& cmd) {
    int rc = -1;
    RunCommand("MTOOLS_SKIP_CHECK=1 " + cmd + " >/dev/null 2>&1", &rc);
    ASSERT_EQ(rc, 0) << cmd;
  }
  void Put(const std::string& name, std::size_t size, std::uint32_t seed) {
    const auto data = PatternBytes(size, seed);
    const auto src = dir_ / "src";
    {
      std::ofstream f(src, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    Mtools("mcopy -i " + Quote(image_.string()) + " " + Quote(src.string()) + " ::" + name);
    content_[name] = data;
  }
  NtDefragOutcome Defrag(std::int32_t& fragmentedAfter) {
    int err = 0;
    auto device = platform::FileBlockDevice::Open(image_, true, {}, err);
    EXPECT_TRUE(device);
    platform::ntctl::NtVolumeOpenResult opened = platform::ntctl::OpenNtVolume(*device, true);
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
    const NtDefragOutcome out = DefragNtVolume(s, n, *opened.Volume, &analysis, nullptr);
    EXPECT_FALSE(s.Errors.ErrorOccurred) << s.Errors.ErrorText << " [" << s.Errors.ErrorSource << "]";
    fragmentedAfter = 0;
    for (std::int32_t i = 1; i <= s.FileTableCount; ++i) {
      if (s.FileTable[static_cast<std::size_t>(i)].Flags & engine::Fragmented) ++fragmentedAfter;
    }
    return out;
  }
  std::filesystem::path dir_, image_;
  std::map<std::string, std::vector<std::uint8_t>> content_;
};

TEST_P(NtDefragFatTest, WholeDefragmentKeepsTheVolumeConsistentAndLeavesNothingToDo) {
  std::int32_t fragmented = 0;
  const NtDefragOutcome first = Defrag(fragmented);
  EXPECT_GT(first.MovedFiles, 0);
  EXPECT_EQ(fragmented, 0);
  int rc = -1;
  const std::string fsck = RunCommand("fsck.fat -n " + Quote(image_.string()) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << fsck;
  for (const auto& [name, data] : content_) {
    const auto out = dir_ / "out";
    std::filesystem::remove(out);
    RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + Quote(image_.string()) + " ::" + name + " " + Quote(out.string()) +
               " 2>/dev/null");
    std::ifstream in(out, std::ios::binary);
    const std::string got{std::istreambuf_iterator<char>(in), {}};
    EXPECT_TRUE(got == std::string(data.begin(), data.end())) << name << ": " << got.size() << " bytes read back";
  }
  const NtDefragOutcome second = Defrag(fragmented);
  EXPECT_EQ(second.MovedFiles, 0);
}

INSTANTIATE_TEST_SUITE_P(FatWidths, NtDefragFatTest, ::testing::Values(12, 16, 32),
                         [](const ::testing::TestParamInfo<int>& i) { return "Fat" + std::to_string(i.param); });

}  // namespace
}  // namespace zarnix::ntfs
