// The emulated move file on a volume whose records claim clusters wrongly:
// it must neither free clusters another file still uses nor copy onto a
// live file's clusters that $Bitmap calls free. Also the claim index the
// move keeps for that.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <tuple>

#include "platform/FileBlockDevice.h"
#include "platform/ntctl/ClusterOwners.h"
#include "platform/ntctl/LibNtfs.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "platform/ntctl/NtfsRecordView.h"
#include "platform/ntctl/RecordClaims.h"
#include "tests/platform/NtCtlImageBuilder.h"
#include "tests/platform/NtfsDamage.h"

namespace zarnix::platform::ntctl {
namespace {

using zarnix::testing::Quote;
using zarnix::testing::RunTool;

std::vector<char> Bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

std::string Cat(const std::filesystem::path& image, const std::string& path) {
  return RunTool("LC_ALL=C.UTF-8 ntfscat " + Quote(image.string()) + " " + Quote(path) + " 2>/dev/null");
}

// First cluster of a run of count clusters free in $Bitmap, or -1.
std::int64_t FindFreeRun(NtVolumeControl& v, std::int64_t count) {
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
    if (lcn < 0) lcn = FindFreeRun(*r.Volume, count);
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

// The file service grows a file wherever $Bitmap shows room, as the
// library's allocator does: a fill of all free space (what an erase makes)
// must stop before a byte reaches a live file's clusters that the bitmap
// wrongly calls free.
TEST_F(NtCtlNtfsOwnersTest, GrowingAFileOntoALiveFilesClustersTheBitmapCallsFreeIsRefused) {
  ASSERT_TRUE(zarnix::testing::ClearBitmapUnder(image_, "/contig.bin", 8));
  int err = 0;
  auto device = FileBlockDevice::Open(image_, true, {}, err);
  NtVolumeOpenResult r = OpenNtVolume(*device, true);
  ASSERT_NE(r.Volume, nullptr) << r.Message;
  ASSERT_EQ(r.Volume->FileCreateEmpty("\\fill.bin"), kOk);
  const std::vector<std::uint8_t> pattern(256 * 1024, 0x55);
  std::int64_t at = 0;
  NtStatus refused = kOk;
  // Large pieces while they fit, then single clusters, as the erase does.
  for (const std::size_t piece : {pattern.size(), std::size_t{r.Volume->BytesPerCluster()}}) {
    for (int i = 0; i < 100000; ++i) {
      const NtStatus st = r.Volume->FileWrite("\\fill.bin", at, std::span(pattern).first(piece));
      if (st != kOk) {
        refused = st;
        break;
      }
      at += static_cast<std::int64_t>(piece);
    }
    if (refused == kErrFileCorrupt) break;
  }
  EXPECT_EQ(refused, kErrFileCorrupt) << "the fill never reached the clusters the bitmap wrongly calls free";
  // The refused growth was given back: the file is as long as was written.
  std::int64_t length = -1;
  EXPECT_EQ(r.Volume->FileLength("\\fill.bin", length), kOk);
  EXPECT_EQ(length, at);
  r.Volume.reset();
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

using Segments = std::vector<std::tuple<std::int64_t, std::int64_t, std::vector<std::uint64_t>>>;

Segments SegmentsOf(const ClusterOwners& o) {
  Segments out;
  o.ForEachSegment([&](std::int64_t start, std::int64_t end, std::vector<std::uint64_t> records) {
    std::sort(records.begin(), records.end());
    out.emplace_back(start, end, std::move(records));
  });
  return out;
}

// Scatters every other cluster of the file to a spot of its own, two
// clusters apart: its mapping pairs outgrow the record and continue in
// extension records named by an attribute list.
void Scatter(const std::filesystem::path& image, const std::string& path) {
  int err = 0;
  auto device = FileBlockDevice::Open(image, true, {}, err);
  NtVolumeOpenResult r = OpenNtVolume(*device, true);
  ASSERT_NE(r.Volume, nullptr) << r.Message;
  NtVolumeControl& v = *r.Volume;
  std::unique_ptr<NtFile> f;
  ASSERT_EQ(v.OpenFile(path, kAccessReadAttributes, f), kOk);
  RetrievalPointers rp;
  ASSERT_EQ(v.GetRetrievalPointers(*f, 0, 100, rp), kOk);
  std::vector<std::uint8_t> bits(static_cast<std::size_t>((v.TotalClusters() + 7) / 8));
  VolumeBitmapResult br;
  ASSERT_EQ(v.GetVolumeBitmap(0, bits, br), kOk);
  auto used = [&](std::int64_t c) { return (bits[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1; };
  std::int64_t next = v.TotalClusters() / 2;
  for (std::int64_t vcn = 0; vcn < rp.Extents.back().NextVcn && vcn < 300; vcn += 2) {
    while (next + 2 < v.TotalClusters() && (used(next) || used(next + 1) || used(next - 1))) ++next;
    ASSERT_LT(next + 2, v.TotalClusters());
    ASSERT_EQ(v.MoveFile(*f, vcn, next, 1), kOk) << "vcn " << vcn;
    next += 2;
  }
}

// The claims of a whole volume, gathered from records read many at a time,
// must be the ones the library's walk of each record gives: on the standard
// volume (named streams, folder indexes), with a file continued through an
// attribute list, and with two files claiming one cluster.
TEST_F(NtCtlNtfsOwnersTest, EveryRecordClaimsWhatItsOwnWalkClaims) {
  for (const int step : {0, 1, 2}) {
    if (step == 1) {
      Scatter(image_, "\\contig.bin");
      ASSERT_FALSE(HasFatalFailure());
      std::string ino = RunTool("ifind -n /contig.bin " + Quote(image_.string()) + " 2>/dev/null");
      ino.erase(ino.find_last_not_of(" \n") + 1);
      ASSERT_NE(RunTool("istat " + Quote(image_.string()) + " " + ino + " 2>/dev/null").find("$ATTRIBUTE_LIST"),
                std::string::npos);
    }
    if (step == 2) {
      const std::int64_t contig = zarnix::testing::FirstClusterOf(image_, "/contig.bin");
      ASSERT_TRUE(zarnix::testing::RepointLastRun(image_, "/frag1.bin", contig));
    }
    const std::filesystem::path& image = image_;
    ntfs_volume* vol = ntfs_mount(image.c_str(), NTFS_MNT_RDONLY);
    ASSERT_NE(vol, nullptr);
    ClusterOwners all;
    ASSERT_TRUE(ClaimEveryRecord(vol, all));
    ClusterOwners one;
    const std::int64_t records = vol->mft_na->initialized_size >> vol->mft_record_size_bits;
    for (std::int64_t r = 0; r < records; ++r) {
      std::uint8_t byte = 0;
      ASSERT_EQ(ntfs_attr_pread(vol->mftbmp_na, r / 8, 1, &byte), 1);
      if ((byte >> (r % 8)) & 1) ClaimRecordRuns(vol, static_cast<std::uint64_t>(r), one);
    }
    ntfs_umount(vol, FALSE);
    const Segments expected = SegmentsOf(one);
    EXPECT_GT(expected.size(), 100u);
    EXPECT_EQ(SegmentsOf(all), expected) << "step " << step;
    // Both go on alike: the claims are kept up to date move by move.
    for (ClusterOwners* o : {&all, &one}) {
      o->Forget(std::get<2>(expected[expected.size() / 2]).front());
      o->Remove(std::get<2>(expected.front()).front(), std::get<0>(expected.front()), 1);
    }
    EXPECT_EQ(SegmentsOf(all), SegmentsOf(one)) << "step " << step;
  }
}

// A move reads what it needs of a file's record from the record's bytes
// when it can: for every record that way must give what the library's
// inode and attribute give, and records with an attribute list are left
// to the library.
std::string Describe(const RecordView& v) {
  std::ostringstream o;
  std::ostream* os = &o;
  *os << (v.Folder ? "folder" : "file") << " in " << v.Parent << (v.StreamFound ? " stream" : " no stream")
      << (v.NonResident ? " non-resident" : "") << " flags " << v.DataFlags << " runs";
  for (const VcnRun& r : v.Runs) *os << " " << r.Vcn << ":" << r.Lcn << "+" << r.Length;
  return o.str();
}

TEST_F(NtCtlNtfsOwnersTest, RecordViewsFromTheBytesEqualTheLibrarys) {
  Scatter(image_, "\\contig.bin");
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t listed = std::stoll(RunTool("ifind -n /contig.bin " + Quote(image_.string())));
  ntfs_volume* vol = ntfs_mount(image_.c_str(), NTFS_MNT_RDONLY);
  ASSERT_NE(vol, nullptr);
  const std::int64_t records = vol->mft_na->initialized_size >> vol->mft_record_size_bits;
  std::vector<std::uint8_t> bytes(vol->mft_record_size);
  auto* m = reinterpret_cast<MFT_RECORD*>(bytes.data());
  int fromBytes = 0, folders = 0;
  std::vector<std::int64_t> leftToLibrary;
  for (std::int64_t r = 0; r < records; ++r) {
    ASSERT_EQ(ntfs_mft_record_read(vol, static_cast<MFT_REF>(r), m), 0);
    const std::optional<RecordView> quick = RecordViewFromBytes(vol, static_cast<std::uint64_t>(r), m);
    const std::optional<RecordView> library = RecordViewFromLibrary(vol, static_cast<std::uint64_t>(r));
    if (!quick) {
      if (library) leftToLibrary.push_back(r);
      continue;
    }
    ASSERT_TRUE(library.has_value()) << "record " << r;
    EXPECT_EQ(*quick, *library) << "record " << r << ": " << Describe(*quick) << " / " << Describe(*library);
    ++fromBytes;
    folders += quick->Folder && quick->StreamFound ? 1 : 0;
  }
  ntfs_umount(vol, FALSE);
  EXPECT_GT(fromBytes, 150);  // the pads, the fragments, the folders
  EXPECT_GE(folders, 2);      // folders with an index allocation
  EXPECT_NE(std::find(leftToLibrary.begin(), leftToLibrary.end(), listed), leftToLibrary.end())
      << "the file continued through an attribute list";
}

TEST(ClusterOwners, AddingAllAtOnceEqualsAddingOneByOne) {
  using Claim = ClusterOwners::Claim;
  const std::vector<std::vector<Claim>> cases = {
      {{300, 4, 7}, {100, 10, 5}, {110, 2, 6}, {50, 1, 5}},         // disjoint, out of order, touching
      {{100, 10, 5}, {105, 10, 6}, {200, 0, 7}, {90, 20, 5}},        // shared clusters, an empty claim
      {},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ClusterOwners all, one;
    all.AddAll(cases[i]);
    for (const Claim& c : cases[i]) one.Add(c.Record, c.Lcn, c.Length);
    EXPECT_EQ(SegmentsOf(all), SegmentsOf(one)) << "case " << i;
    all.Forget(5);
    one.Forget(5);
    EXPECT_EQ(SegmentsOf(all), SegmentsOf(one)) << "case " << i << " after a forget";
  }
  // Onto claims already held.
  ClusterOwners all, one;
  all.Add(9, 100, 50);
  one.Add(9, 100, 50);
  all.AddAll({{120, 5, 3}, {10, 5, 4}});
  one.Add(3, 120, 5);
  one.Add(4, 10, 5);
  EXPECT_EQ(SegmentsOf(all), SegmentsOf(one));
}

}  // namespace
}  // namespace zarnix::platform::ntctl
