// Defragmenting built NTFS images end to end, checked by independent tools:
// ntfscat hashes, $Bitmap against the runs istat reports, ntfsfix -n, and
// a second defragment that has nothing left to do.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "engine/EngineState.h"
#include "ntfs/NtDefrag.h"
#include "tests/support/FakeClock.h"
#include "platform/FileBlockDevice.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "tests/ntfs/NtfsTestSupport.h"
#include "tests/ntfs/NtfsVolumeCheck.h"

namespace zarnix::ntfs {
namespace {

using testing::CheckBitmapAgainstRuns;
using testing::FlsPaths;
using testing::VolumeCheck;
using testing::IstatDataClusters;
using testing::Quote;
using testing::RunTool;

std::string ShaOfBytes(const std::vector<std::uint8_t>& data, const std::filesystem::path& scratch) {
  {
    std::ofstream f(scratch, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  return RunTool("sha256sum < " + Quote(scratch.string()));
}

std::string WinToNtfsCat(std::string p) {
  for (char& c : p) c = (c == '\\') ? '/' : c;
  return p;
}

struct Defragmented {
  NtDefragOutcome outcome;
  engine::EngineState s;
};

std::unique_ptr<Defragmented> RunDefrag(const std::filesystem::path& image, platform::Clock& clock, bool xp) {
  int err = 0;
  auto device = platform::FileBlockDevice::Open(image, true, {}, err);
  if (!device) return nullptr;
  platform::ntctl::NtVolumeOpenResult opened = platform::ntctl::OpenNtVolume(*device, true);
  if (!opened.Volume) {
    ADD_FAILURE() << opened.Message;
    return nullptr;
  }
  auto d = std::make_unique<Defragmented>();
  d->s.Clock = &clock;
  d->s.IsWinNT = true;
  d->s.IsWinXP = xp;
  d->s.IsWin2000 = !xp;
  d->s.DriveName = "E:";
  d->s.DriveRoot = "E:\\";
  d->s.MapCellCount = 400;
  NtfsState n;
  d->outcome = DefragNtfsVolume(d->s, n, *opened.Volume, nullptr);
  return d;
}

class NtDefragTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dir_ = zarnix::testing::MakeTempDir("ntdefrag");
    image_ = dir_ / "v.img";
    ASSERT_TRUE(zarnix::testing::BuildStandardNtfsImage(image_, files_));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_, image_;
  std::vector<zarnix::testing::NtfsFixtureFile> files_;
};

// XP, and Windows 2000 with its held-back runs and 16-cluster rounding.
TEST_P(NtDefragTest, DefragmentKeepsContentAndStructureAndLeavesNothingToDo) {
  const bool xp = GetParam();
  const VolumeCheck before = CheckBitmapAgainstRuns(image_, dir_);
  ASSERT_EQ(before.overlaps, 0);
  std::int64_t fragmentedBefore = 0;
  const auto fls = FlsPaths(image_.string());
  for (const auto& [inode, path] : fls) {
    if (inode < 24) continue;
    const std::vector<std::int64_t> cl = IstatDataClusters(image_.string(), inode);
    for (std::size_t i = 1; i < cl.size(); ++i) {
      if (cl[i] != cl[i - 1] + 1) {
        ++fragmentedBefore;
        break;
      }
    }
  }
  ASSERT_GT(fragmentedBefore, 0) << "the fixture must start fragmented";

  platform::FakeClock clock;
  auto first = RunDefrag(image_, clock, xp);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->s.Errors.ErrorOccurred) << first->s.Errors.ErrorText << " [" << first->s.Errors.ErrorSource << "]";
  EXPECT_GT(first->outcome.MovedFiles, 0);
  EXPECT_GT(first->outcome.MovedClusters, 0);

  // Content, by an independent reader.
  for (const auto& f : files_) {
    const std::string got =
        RunTool("ntfscat " + Quote(image_.string()) + " " + Quote(WinToNtfsCat(f.Path)) + " | sha256sum");
    EXPECT_EQ(got, ShaOfBytes(f.Data, dir_ / "scratch")) << f.Path;
  }
  // Structure: the bitmap is exactly the union of the runs, nothing shared.
  const VolumeCheck after = CheckBitmapAgainstRuns(image_, dir_);
  EXPECT_EQ(after.overlaps, 0);
  EXPECT_EQ(after.ownedButFree, 0);
  EXPECT_EQ(after.bitmapOnly, 0);
  int rc = -1;
  const std::string fix = RunTool("ntfsfix -n " + Quote(image_.string()) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << fix;
  // No fragmented user file is left, and the free space is gathered.
  for (const auto& [inode, path] : FlsPaths(image_.string())) {
    if (inode < 24) continue;
    const std::vector<std::int64_t> cl = IstatDataClusters(image_.string(), inode);
    for (std::size_t i = 1; i < cl.size(); ++i) {
      if (cl[i] != cl[i - 1] + 1) {
        ADD_FAILURE() << path << " is still fragmented";
        break;
      }
    }
  }
  // Free runs of 16 clusters or more are only the MFT zone, the room before
  // the log file in the middle of the volume and the last run that
  // strategic placement keeps free.
  EXPECT_LE(after.runsOf16OrMore, 3) << after.freeText;
  if (xp) {
    EXPECT_LT(after.freeRuns, before.freeRuns);
    EXPECT_LT(after.smallGapClusters, 64) << after.freeText;
  }
  // On Windows 2000 gaps under 16 clusters get no filler (moves are in
  // multiples of 16 clusters there), so those may stay.
  // A second defragment finds nothing to do.
  auto second = RunDefrag(image_, clock, xp);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->s.Errors.ErrorOccurred) << second->s.Errors.ErrorText;
  EXPECT_EQ(second->outcome.MovedFiles, 0);
}

INSTANTIATE_TEST_SUITE_P(Editions, NtDefragTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Xp" : "Win2000"; });

}  // namespace
}  // namespace zarnix::ntfs
