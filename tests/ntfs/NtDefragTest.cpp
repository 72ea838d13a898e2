// Defragmenting built NTFS images end to end, checked by independent tools:
// ntfscat hashes, $Bitmap against the runs istat reports, ntfsfix -n, and
// a second defragment that has nothing left to do.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "engine/EngineState.h"
#include "ntfs/NtDefrag.h"
#include "platform/FakeClock.h"
#include "platform/FileBlockDevice.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "tests/ntfs/NtfsTestSupport.h"

namespace zarnix::ntfs {
namespace {

using testing::FlsPaths;
using testing::IstatDataClusters;
using testing::Quote;
using testing::RunCommand;

std::string ShaOfBytes(const std::vector<std::uint8_t>& data, const std::filesystem::path& scratch) {
  {
    std::ofstream f(scratch, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  return RunCommand("sha256sum < " + Quote(scratch.string()));
}

std::string WinToNtfsCat(std::string p) {
  for (char& c : p) c = (c == '\\') ? '/' : c;
  return p;
}

// Every cluster some attribute of inode uses, per istat (sparse runs and
// the $Bad stream of $BadClus left out: they own nothing).
std::vector<std::int64_t> IstatAllClusters(const std::string& image, std::int64_t inode) {
  std::istringstream in(RunCommand("istat " + Quote(image) + " " + std::to_string(inode) + " 2>/dev/null"));
  std::string line;
  std::vector<std::int64_t> out;
  bool collecting = false;
  while (std::getline(in, line)) {
    if (line.rfind("Type: ", 0) == 0) {
      collecting = line.find("Non-Resident") != std::string::npos && line.find("Name: $Bad") == std::string::npos;
      continue;
    }
    if (!collecting) continue;
    std::istringstream ls(line);
    std::int64_t c = 0;
    while (ls >> c) {
      if (c != 0 || inode == 7) out.push_back(c);
    }
  }
  return out;
}

struct VolumeCheck {
  std::int64_t overlaps = 0;
  std::int64_t bitmapOnly = 0;  // set in $Bitmap, owned by nobody
  std::int64_t ownedButFree = 0;
  std::int64_t freeRuns = 0;    // runs of clear bits in $Bitmap
  std::int64_t lastUsed = 0;
  std::int64_t smallGapClusters = 0;  // free clusters in runs shorter than 16
  std::int64_t runsOf16OrMore = 0;
  std::int64_t largestFree = 0;
  std::string freeText;         // "start+length " per free run, for failure messages
};

VolumeCheck CheckBitmapAgainstRuns(const std::filesystem::path& image, const std::filesystem::path& dir) {
  VolumeCheck v;
  const std::filesystem::path bm = dir / "bitmap.bin";
  RunCommand("ntfscat " + Quote(image.string()) + " '$Bitmap' > " + Quote(bm.string()));
  std::ifstream in(bm, std::ios::binary);
  std::vector<std::uint8_t> bitmap{std::istreambuf_iterator<char>(in), {}};
  const std::string info = RunCommand("ntfsinfo -m " + Quote(image.string()) + " 2>/dev/null");
  const std::size_t at = info.find("Volume Size in Clusters:");
  EXPECT_NE(at, std::string::npos);
  const std::int64_t clusters = std::stoll(info.substr(at + 24));
  std::vector<std::uint8_t> owners(static_cast<std::size_t>(clusters), 0);
  std::set<std::int64_t> inodes;
  for (std::int64_t i = 0; i < 12; ++i) inodes.insert(i);
  for (const auto& [inode, path] : FlsPaths(image.string())) inodes.insert(inode);
  for (std::int64_t inode : inodes) {
    std::vector<std::int64_t> cl = IstatAllClusters(image.string(), inode);
    std::sort(cl.begin(), cl.end());
    cl.erase(std::unique(cl.begin(), cl.end()), cl.end());  // one inode may list a run twice (two names)
    for (std::int64_t c : cl) {
      if (c < 0 || c >= clusters) continue;
      if (owners[static_cast<std::size_t>(c)]++ != 0) ++v.overlaps;
    }
  }
  bool prevFree = false;
  for (std::int64_t c = 0; c < clusters; ++c) {
    const bool used = (bitmap[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1;
    const bool owned = owners[static_cast<std::size_t>(c)] != 0;
    if (used && !owned) ++v.bitmapOnly;
    if (!used && owned) ++v.ownedButFree;
    if (!used && !prevFree) {
      ++v.freeRuns;
      std::int64_t e = c;
      while (e < clusters && !((bitmap[static_cast<std::size_t>(e / 8)] >> (e % 8)) & 1)) ++e;
      if (e - c < 16) v.smallGapClusters += e - c;
      if (e - c >= 16) ++v.runsOf16OrMore;
      v.largestFree = std::max(v.largestFree, e - c);
      v.freeText += std::to_string(c) + "+" + std::to_string(e - c) + " ";
    }
    if (used) v.lastUsed = c;
    prevFree = !used;
  }
  return v;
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
        RunCommand("ntfscat " + Quote(image_.string()) + " " + Quote(WinToNtfsCat(f.Path)) + " | sha256sum");
    EXPECT_EQ(got, ShaOfBytes(f.Data, dir_ / "scratch")) << f.Path;
  }
  // Structure: the bitmap is exactly the union of the runs, nothing shared.
  const VolumeCheck after = CheckBitmapAgainstRuns(image_, dir_);
  EXPECT_EQ(after.overlaps, 0);
  EXPECT_EQ(after.ownedButFree, 0);
  EXPECT_EQ(after.bitmapOnly, 0);
  int rc = -1;
  const std::string fix = RunCommand("ntfsfix -n " + Quote(image_.string()) + " 2>&1", &rc);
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
