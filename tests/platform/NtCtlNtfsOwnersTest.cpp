// The emulated move file on a volume whose records claim clusters wrongly:
// it must neither free clusters another file still uses nor copy onto a
// live file's clusters that $Bitmap calls free. Also the claim index the
// move keeps for that.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/FileBlockDevice.h"
#include "platform/ntctl/ClusterOwners.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "tests/platform/NtCtlImageBuilder.h"
#include "tests/platform/NtfsDamage.h"

namespace zarnix::platform::ntctl {
namespace {

using zarnix::testing::Quote;
using zarnix::testing::RunCommand;

std::vector<char> Bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

std::string Cat(const std::filesystem::path& image, const std::string& path) {
  return RunCommand("LC_ALL=C.UTF-8 ntfscat " + Quote(image.string()) + " " + Quote(path) + " 2>/dev/null");
}

// First cluster of a run of count clusters free in $Bitmap, or -1.
std::int64_t FreeRun(NtVolumeControl& v, std::int64_t count) {
  std::vector<std::uint8_t> bits(static_cast<std::size_t>((v.TotalClusters() + 7) / 8));
  VolumeBitmapResult r;
  if (v.GetVolumeBitmap(0, bits, r) != kOk) return -1;
  std::int64_t run = 0;
  for (std::int64_t c = 0; c < v.TotalClusters(); ++c) {
    run = ((bits[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1) ? 0 : run + 1;
    if (run == count) return c - count + 1;
  }
  return -1;
}

class NtCtlNtfsOwnersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zarnix::testing::MakeTempDir("ntowners");
    image_ = dir_ / "v.img";
    std::vector<zarnix::testing::NtfsFixtureFile> files;
    ASSERT_TRUE(zarnix::testing::BuildStandardNtfsImage(image_, files));
    contig_ = Cat(image_, "/contig.bin");
    ASSERT_EQ(contig_.size(), 200u * 1024);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // One move through a freshly opened writable volume.
  NtStatus Move(const std::string& path, std::int64_t vcn, std::int64_t lcn, std::uint32_t count) {
    int err = 0;
    auto device = FileBlockDevice::Open(image_, true, {}, err);
    NtVolumeOpenResult r = OpenNtVolume(*device, true);
    if (r.Volume == nullptr) throw std::runtime_error(r.Message);
    std::unique_ptr<NtFile> f;
    if (r.Volume->OpenFile(path, kAccessReadAttributes, f) != kOk) return kErrFileNotFound;
    if (lcn < 0) lcn = FreeRun(*r.Volume, count);
    return r.Volume->MoveFile(*f, vcn, lcn, count);
  }

  std::filesystem::path dir_, image_;
  std::string contig_;
};

TEST_F(NtCtlNtfsOwnersTest, SourceAnotherFileAlsoClaimsIsNeverFreed) {
  const std::int64_t contig = zarnix::testing::FirstClusterOf(image_, "/contig.bin");
  ASSERT_TRUE(zarnix::testing::RepointLastRun(image_, "/frag1.bin", contig));
  const std::vector<char> before = Bytes(image_);
  const int runs = zarnix::testing::RunCountOf(image_, "/frag1.bin");
  ASSERT_GT(runs, 1);
  // The whole file, its last run (the one into contig.bin) included.
  EXPECT_EQ(Move("\\frag1.bin", 0, -1, 40), kErrFileCorrupt);
  EXPECT_EQ(Cat(image_, "/contig.bin"), contig_);
  EXPECT_TRUE(Bytes(image_) == before) << "the move wrote to the volume";
}

TEST_F(NtCtlNtfsOwnersTest, TargetALiveFileUsesIsNeverClaimedThoughTheBitmapCallsItFree) {
  ASSERT_TRUE(zarnix::testing::ClearBitmapUnder(image_, "/contig.bin", 8));
  const std::int64_t contig = zarnix::testing::FirstClusterOf(image_, "/contig.bin");
  const std::vector<char> before = Bytes(image_);
  EXPECT_EQ(Move("\\frag2.bin", 0, contig, 8), kErrFileCorrupt);
  EXPECT_EQ(Cat(image_, "/contig.bin"), contig_);
  EXPECT_TRUE(Bytes(image_) == before) << "the move wrote to the volume";
  // An undamaged move of the same file still goes ahead.
  const std::string frag2 = Cat(image_, "/frag2.bin");
  EXPECT_EQ(Move("\\frag2.bin", 0, -1, 24), kOk);
  EXPECT_EQ(Cat(image_, "/frag2.bin"), frag2);
  EXPECT_EQ(Cat(image_, "/contig.bin"), contig_);
}

TEST(ClusterOwners, ClaimsFollowAddsRemovesAndForgets) {
  ClusterOwners o;
  o.Add(30, 100, 10);  // [100, 110)
  o.Add(31, 105, 10);  // [105, 115): shares [105, 110) with 30
  o.Add(30, 200, 5);
  struct Query {
    std::uint64_t record;
    std::int64_t lcn, length;
    bool byOther, claimed;
  };
  const Query before[] = {
      {30, 100, 5, false, true}, {30, 104, 2, true, true}, {31, 110, 5, false, true},
      {31, 99, 1, false, false}, {31, 115, 85, false, false}, {31, 150, 60, true, true},
  };
  for (const Query& q : before) {
    EXPECT_EQ(o.ClaimedByOther(q.record, q.lcn, q.length), q.byOther) << q.record << "@" << q.lcn;
    EXPECT_EQ(o.Claimed(q.lcn, q.length), q.claimed) << q.lcn;
  }
  // 30 moves its first run away: 31 alone keeps [105, 110).
  o.Remove(30, 100, 10);
  o.Add(30, 300, 10);
  EXPECT_FALSE(o.Claimed(100, 5));
  EXPECT_FALSE(o.ClaimedByOther(31, 105, 10));
  EXPECT_TRUE(o.ClaimedByOther(31, 305, 1));
  // Forgetting 30 drops what is left of it, not what was removed before.
  o.Forget(30);
  EXPECT_FALSE(o.Claimed(200, 5));
  EXPECT_FALSE(o.Claimed(300, 10));
  EXPECT_TRUE(o.Claimed(105, 10));
}

}  // namespace
}  // namespace zarnix::platform::ntctl
