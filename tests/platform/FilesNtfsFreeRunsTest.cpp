// Files grown on an NTFS volume whose free space lies in many small runs:
// they take those runs (in as many pieces as it needs) instead of failing
// for lack of room, and the volume stays clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileBlockDevice.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/ntfs/NtfsDriveFiles.h"
#include "platform/ntctl/FreeRunGrowth.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "tests/platform/FilesTestSupport.h"

namespace zarnix::platform::files {
namespace {

using ntctl::FreeRun;
using zarnix::testing::NtfsCat;
using zarnix::testing::NtfsIsClean;
using zarnix::testing::Pattern;
using zarnix::testing::ScratchDir;

constexpr std::size_t kSmallFile = 16 * 1024;  // four clusters
constexpr std::size_t kMB = 1 << 20;

std::unique_ptr<DriveFiles> OpenDrive(const std::filesystem::path& image, bool syncEachChange = true) {
  int err = 0;
  auto dev = FileBlockDevice::Open(image, true, {}, err);
  if (!dev) return nullptr;
  NtfsDriveOptions options;
  options.syncEachChange = syncEachChange;
  auto drive = OpenNtfsDrive(std::move(dev), options);
  return drive ? drive.release_value() : nullptr;
}

// The number of runs of a file's data, as the library maps them.
int RunsOfFile(const std::filesystem::path& image, const std::string& path) {
  ntfs_volume* vol = ntfs_mount(image.c_str(), NTFS_MNT_RDONLY);
  if (vol == nullptr) return -1;
  int runs = -1;
  if (ntfs_inode* ni = ntfs_pathname_to_inode(vol, nullptr, path.c_str())) {
    if (ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0)) {
      if (ntfs_attr_map_whole_runlist(na) == 0 && na->rl != nullptr) {
        runs = 0;
        for (const runlist_element* rl = na->rl; rl->length > 0; ++rl) ++runs;
      }
      ntfs_attr_close(na);
    }
    ntfs_inode_close(ni);
  }
  ntfs_umount(vol, FALSE);
  return runs;
}

// The files \fill\0 .. \fill\<count - 1> in the order of their first
// cluster; empty when any cannot be read.
std::vector<std::string> FilesByPlace(const std::filesystem::path& image, int count) {
  std::vector<std::pair<std::int64_t, std::string>> placed;
  ntfs_volume* vol = ntfs_mount(image.c_str(), NTFS_MNT_RDONLY);
  if (vol == nullptr) return {};
  for (int i = 0; i < count; ++i) {
    const std::string path = "/fill/" + std::to_string(i);
    ntfs_inode* ni = ntfs_pathname_to_inode(vol, nullptr, path.c_str());
    if (ni == nullptr) break;
    if (ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0)) {
      const LCN lcn = ntfs_attr_vcn_to_lcn(na, 0);
      if (lcn >= 0) placed.emplace_back(lcn, "\\fill\\" + std::to_string(i));
      ntfs_attr_close(na);
    }
    ntfs_inode_close(ni);
  }
  ntfs_umount(vol, FALSE);
  if (placed.size() != static_cast<std::size_t>(count)) return {};
  std::sort(placed.begin(), placed.end());
  std::vector<std::string> out;
  for (auto& p : placed) out.push_back(std::move(p.second));
  return out;
}

// A 16 MB volume filled with 16 KB files, every other one on disk deleted
// again: its free space is hundreds of runs of four clusters and nothing
// larger.
class NtfsScatteredFreeSpace : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_.path() / "ntfs.img";
    ASSERT_TRUE(zarnix::testing::MakeNtfsImage(image_, 16 * kMB));
    drive_ = OpenDrive(image_, false);
    ASSERT_TRUE(drive_);
    ASSERT_EQ(drive_->MakeFolder("\\fill"), 0);
    const auto piece = Pattern(1, kSmallFile);
    int made = 0;
    for (;; ++made) {
      const std::string path = "\\fill\\" + std::to_string(made);
      ASSERT_EQ(drive_->Create(path, true), 0);
      if (drive_->Write(path, 0, piece) != 0) {
        ASSERT_EQ(drive_->Delete(path), 0);
        break;
      }
    }
    ASSERT_GT(made, 600);
    // Every other file in the order they lie on disk, which is not the
    // order they were written in.
    drive_.reset();
    const std::vector<std::string> byPlace = FilesByPlace(image_, made);
    ASSERT_EQ(byPlace.size(), static_cast<std::size_t>(made));
    drive_ = OpenDrive(image_, false);
    ASSERT_TRUE(drive_);
    for (std::size_t i = 0; i < byPlace.size(); i += 2) ASSERT_EQ(drive_->Delete(byPlace[i]), 0);
    drive_.reset();
    drive_ = OpenDrive(image_);
    ASSERT_TRUE(drive_);
    SpaceInfo space;
    ASSERT_EQ(drive_->Space(space), 0);
    free_ = space.freeBytes;
    ASSERT_GT(free_, 6 * kMB) << free_;
  }

  ScratchDir dir_;
  std::filesystem::path image_;
  std::unique_ptr<DriveFiles> drive_;
  std::uint64_t free_ = 0;
};

TEST_F(NtfsScatteredFreeSpace, FileGrownInPiecesTakesTheSmallRunsAndReadsBack) {
  // As the machine's start-up grows a paging file: 1 MB writes at the end,
  // 4 MB in all, more runs than one file record holds.
  std::vector<std::uint8_t> expected;
  ASSERT_EQ(drive_->Create("\\pagefile.sys", true), 0);
  for (int piece = 0; piece < 4; ++piece) {
    const auto data = Pattern(10 + piece, kMB);
    ASSERT_EQ(drive_->Write("\\pagefile.sys", expected.size(), data), 0) << "at " << piece << " MB";
    expected.insert(expected.end(), data.begin(), data.end());
  }
  // The small files around the runs taken are untouched.
  const auto piece = Pattern(1, kSmallFile);
  std::vector<FileInfo> fill;
  ASSERT_EQ(drive_->List("\\fill", fill), 0);
  ASSERT_GT(fill.size(), 300u);
  for (const FileInfo& f : fill) {
    std::vector<std::uint8_t> got(kSmallFile);
    std::size_t n = 0;
    ASSERT_EQ(drive_->Read("\\fill\\" + f.name, 0, got, n), 0) << f.name;
    ASSERT_TRUE(n == kSmallFile && got == piece) << f.name;
  }
  // One large write too.
  const auto big = Pattern(20, 2 * kMB);
  ASSERT_EQ(drive_->Create("\\big.bin", true), 0);
  ASSERT_EQ(drive_->Write("\\big.bin", 0, big), 0);
  drive_.reset();

  ASSERT_TRUE(NtfsIsClean(image_));
  std::vector<std::uint8_t> back;
  std::string msg;
  ASSERT_TRUE(NtfsCat(image_, "/pagefile.sys", back, &msg)) << msg;
  EXPECT_TRUE(back == expected);
  ASSERT_TRUE(NtfsCat(image_, "/big.bin", back, &msg)) << msg;
  EXPECT_TRUE(back == big);
  EXPECT_GT(RunsOfFile(image_, "/pagefile.sys"), 200);
}

TEST_F(NtfsScatteredFreeSpace, WriteBeyondTheFreeSpaceStillFailsAndLeavesTheVolumeClean) {
  ASSERT_EQ(drive_->Create("\\too-big.bin", true), 0);
  const auto first = Pattern(30, kMB);
  ASSERT_EQ(drive_->Write("\\too-big.bin", 0, first), 0);
  const std::vector<std::uint8_t> more(static_cast<std::size_t>(free_), 0x5A);
  EXPECT_EQ(drive_->Write("\\too-big.bin", first.size(), more), ENOSPC);
  SpaceInfo space;
  ASSERT_EQ(drive_->Space(space), 0);
  EXPECT_EQ(space.freeBytes, free_ - kMB);
  drive_.reset();

  ASSERT_TRUE(NtfsIsClean(image_));
  std::vector<std::uint8_t> back;
  std::string msg;
  ASSERT_TRUE(NtfsCat(image_, "/too-big.bin", back, &msg)) << msg;
  EXPECT_TRUE(back == first);
}

TEST_F(NtfsScatteredFreeSpace, FreeRunsReadFromTheBitmapAddUpToTheFreeSpace) {
  drive_.reset();
  ntfs_volume* vol = ntfs_mount(image_.c_str(), NTFS_MNT_RDONLY);
  ASSERT_NE(vol, nullptr);
  auto runs = ntctl::ReadFreeRuns(vol);
  const std::int64_t clusters = vol->nr_clusters;
  const std::int64_t clusterBytes = vol->cluster_size;
  ntfs_umount(vol, FALSE);
  ASSERT_TRUE(runs.ok()) << runs.error().message;
  std::int64_t total = 0;
  std::int64_t end = -1;
  for (const FreeRun& r : *runs) {
    EXPECT_GT(r.Lcn, end) << "runs out of order, overlapping or touching at " << r.Lcn;
    EXPECT_GT(r.Length, 0);
    EXPECT_LE(r.Lcn + r.Length, clusters);
    EXPECT_LE(r.Length, 5) << "at " << r.Lcn;  // the fixture leaves no larger gap
    end = r.Lcn + r.Length;
    total += r.Length;
  }
  EXPECT_GT(runs->size(), 300u);
  EXPECT_EQ(static_cast<std::uint64_t>(total * clusterBytes), free_);
}

// The emulated Windows file calls the engine uses for its own files
// (PAGEFILE.TMP, the new paging file's block) take the same way.
TEST_F(NtfsScatteredFreeSpace, WindowsFileCallsLengthenAFileOverTheSmallRuns) {
  drive_.reset();
  {
    int err = 0;
    auto device = FileBlockDevice::Open(image_, true, {}, err);
    ASSERT_TRUE(device) << err;
    auto opened = ntctl::OpenNtVolume(std::move(device), true);
    ASSERT_EQ(opened.Status, ntctl::kOk) << opened.Message;
    ntctl::NtVolumeControl& v = *opened.Volume;
    ASSERT_EQ(v.FileCreateEmpty("\\PAGEFILE.TMP"), ntctl::kOk);
    ASSERT_EQ(v.FileSetLength("\\PAGEFILE.TMP", std::int64_t{4} << 20), ntctl::kOk);
    const auto tail = Pattern(40, 4096);
    ASSERT_EQ(v.FileWrite("\\PAGEFILE.TMP", (std::int64_t{4} << 20) - 4096, tail), ntctl::kOk);
    std::int64_t length = 0;
    ASSERT_EQ(v.FileLength("\\PAGEFILE.TMP", length), ntctl::kOk);
    EXPECT_EQ(length, std::int64_t{4} << 20);
  }
  ASSERT_TRUE(NtfsIsClean(image_));
  std::vector<std::uint8_t> back;
  std::string msg;
  ASSERT_TRUE(NtfsCat(image_, "/PAGEFILE.TMP", back, &msg)) << msg;
  ASSERT_EQ(back.size(), std::size_t{4} << 20);
  std::vector<std::uint8_t> expected((std::size_t{4} << 20) - 4096, 0);
  const auto tail = Pattern(40, 4096);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_TRUE(back == expected);
  EXPECT_GT(RunsOfFile(image_, "/PAGEFILE.TMP"), 200);
}

TEST(ChooseFreeRuns, TakesRoomBehindTheStreamThenOutsideTheZoneFewestPiecesFirst) {
  const ntctl::MftZoneRange zone{100, 200};
  const std::vector<FreeRun> free = {{10, 5}, {50, 20}, {120, 50}, {190, 30}, {300, 8}, {400, 40}};
  struct Case {
    const char* what;
    std::int64_t need;
    std::int64_t after;
    std::vector<FreeRun> chosen;
  };
  const Case cases[] = {
      {"the smallest run that holds it all", 7, -1, {{300, 7}}},
      {"the largest runs when none holds it all", 70, -1, {{400, 40}, {200, 20}, {50, 10}}},
      {"in place behind the stream first", 12, 55, {{55, 12}}},
      {"in place, then the rest elsewhere", 20, 62, {{62, 8}, {50, 12}}},
      {"the zone only once the rest is taken", 100, -1,
       {{400, 40}, {200, 20}, {50, 20}, {300, 8}, {10, 5}, {190, 7}}},
      {"in place inside the zone", 3, 130, {{130, 3}}},
      {"no more than there is", 1000, -1,
       {{400, 40}, {200, 20}, {50, 20}, {300, 8}, {10, 5}, {120, 50}, {190, 10}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ntctl::ChooseFreeRuns(free, c.need, c.after, zone), c.chosen) << c.what;
  }
}

}  // namespace
}  // namespace zarnix::platform::files
