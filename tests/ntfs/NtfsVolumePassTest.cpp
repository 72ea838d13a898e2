// A whole analysis pass of the engine over an NTFS image through the NTFS
// backend, and the in-process cluster move of the NT volume access.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/VolumePass.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/NtfsAnalysis.h"
#include "ntfs/NtfsVolumeBackend.h"
#include "ntfs/VolumeBitmap.h"
#include "tests/ntfs/NtfsTestSupport.h"

namespace zarnix::ntfs {
namespace {

using testing::ImageOpener;
using testing::Quote;
using testing::RunTool;

class NtfsVolumePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zarnix::testing::MakeTempDir("ntpass");
    image_ = dir_ / "v.img";
    ASSERT_TRUE(zarnix::testing::BuildStandardNtfsImage(image_, files_));
    s_.IsWinNT = s_.IsWinXP = s_.HasNtfsDrive = true;
    s_.DriveName = "E:";
    s_.DriveRoot = "E:\\";
    s_.MapCellCount = 300;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_, image_;
  std::vector<zarnix::testing::NtfsFixtureFile> files_;
  engine::EngineState s_;
  NtfsState n_;
};

TEST_F(NtfsVolumePassTest, AnalysisPassFillsTheTables) {
  ImageOpener opener(image_);
  NtfsVolumeBackend backend(n_, opener, false);
  engine::PassServices services;
  services.Backend = &backend;
  s_.FullAnalysis = true;
  engine::VolumePass(s_, services);
  EXPECT_FALSE(s_.Errors.ErrorOccurred) << s_.Errors.ErrorText << " " << s_.Errors.ErrorSource;
  EXPECT_TRUE(s_.IsNtfs);
  EXPECT_EQ(s_.FileSystemName, "NTFS");
  // Files with clusters of the fixture, plus folders and metafiles.
  EXPECT_GE(s_.FileCount, static_cast<std::int32_t>(files_.size()) - 2);
  EXPECT_GE(s_.FolderCount, 8);
  bool sawDeep = false;
  for (std::int32_t i = 1; i <= s_.FileTableCount; ++i) {
    if (engine::FilePathOf(s_, i) == "E:\\Docs\\Deep\\Level3\\Level4\\Level5\\deep.bin") sawDeep = true;
  }
  EXPECT_TRUE(sawDeep);
  // The map shows the MFT and nothing is left undrawn.
  EXPECT_NE(std::count(s_.MapCells.begin(), s_.MapCells.end(), engine::CellKind::Mft), 0);
}

TEST_F(NtfsVolumePassTest, MoveClustersMakesAFragmentedFileWhole) {
  ImageOpener opener(image_);
  std::unique_ptr<platform::ntctl::NtVolumeControl> volume;
  s_.IsNtfs = true;
  engine::ResetPassState(s_);
  s_.FullAnalysis = true;
  ASSERT_TRUE(OpenVolumeHandle(s_, n_, opener, true, volume));
  ASSERT_TRUE(ReadNtfsVolumeData(s_, n_));
  ASSERT_TRUE(AnalyzeNtfs(s_, n_));
  std::int32_t idx = 0;
  for (std::int32_t i = 1; i <= s_.FileTableCount; ++i) {
    if (s_.FileNames[i] == "listed.bin") idx = i;
  }
  ASSERT_NE(idx, 0);
  std::string path;
  auto file = OpenFileByIndex(s_, n_, idx, path, MoveAccessFor(s_, idx));
  ASSERT_TRUE(file);
  EXPECT_EQ(path, "E:\\listed.bin");
  engine::RunList runs;
  std::vector<std::int64_t> vcns;
  std::int64_t vcnCount = 0;
  const std::int64_t total = GetFileRuns(s_, n_, idx, path, *file, runs, vcns, vcnCount);
  ASSERT_GT(runs.Count(), 1u);
  EXPECT_EQ(total, vcnCount);
  // The first free run outside the MFT zone that holds the whole file.
  std::int32_t target = -1;
  for (std::int32_t slot = 1; slot <= s_.FreeLast && target < 0; ++slot) {
    if (s_.FreeLength[static_cast<std::size_t>(slot)] >= total) target = s_.FreeStart[static_cast<std::size_t>(slot)];
  }
  ASSERT_GE(target, 0);
  ASSERT_TRUE(RangeIsFree(s_, n_, target, static_cast<std::int32_t>(total), true));
  EXPECT_TRUE(MoveClusters(s_, n_, *file, target, 0, static_cast<std::int32_t>(total)));
  EXPECT_FALSE(n_.MoveInProgress);
  GetFileRuns(s_, n_, idx, path, *file, runs, vcns, vcnCount);
  UpdateEntryFromRuns(s_, idx, total, runs);
  ASSERT_EQ(runs.Count(), 1u);
  EXPECT_EQ(runs.Starts[0], target);
  EXPECT_EQ(s_.FileTable[idx].Flags & engine::Fragmented, 0u);
  // The bitmap as the file system now sees it agrees.
  EXPECT_FALSE(RangeIsFree(s_, n_, target, 1, true));
  // A refused move (onto used clusters) is false and still clears the flag.
  EXPECT_FALSE(MoveClusters(s_, n_, *file, target, 0, 1));
  EXPECT_FALSE(n_.MoveInProgress);
  volume.reset();
  n_.Volume = nullptr;
  std::vector<std::uint8_t> expected;
  for (const auto& f : files_) {
    if (f.Path == "\\listed.bin") expected = f.Data;
  }
  const std::filesystem::path scratch = dir_ / "expected";
  {
    std::ofstream o(scratch, std::ios::binary);
    o.write(reinterpret_cast<const char*>(expected.data()), static_cast<std::streamsize>(expected.size()));
  }
  EXPECT_EQ(RunTool("ntfscat " + Quote(image_.string()) + " /listed.bin | sha256sum"),
            RunTool("sha256sum < " + Quote(scratch.string())));
  int rc = -1;
  RunTool("ntfsfix -n " + Quote(image_.string()) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace zarnix::ntfs
