// What a crash leaves of a file whose name and record were written apart,
// made by hand on a small volume: an entry whose record is not in use, and
// a record in use that no entry names. Removing them must leave the other
// files and the checker's view of the volume as they were, and must never
// free a cluster another record still claims.
#include <gtest/gtest.h>

#include <functional>

#include "platform/FileBlockDevice.h"
#include "platform/files/ntfs/NtfsDriveFiles.h"
#include "platform/ntctl/LibNtfs.h"
#include "platform/ntctl/LibNtfsHandles.h"
#include "platform/ntctl/UnreachableFiles.h"
#include "tests/platform/FilesTestSupport.h"

namespace zarnix::platform::ntctl {
namespace {

using zarnix::testing::NtfsCat;
using zarnix::testing::NtfsIsClean;
using zarnix::testing::Pattern;

constexpr std::size_t kFileBytes = 64 * 1024;

struct Mounted {
  ntfs_volume* vol = nullptr;
  explicit Mounted(const std::filesystem::path& image) : vol(ntfs_mount(image.c_str(), NTFS_MNT_NONE)) {}
  ~Mounted() {
    if (vol != nullptr) ntfs_umount(vol, FALSE);
  }
};

std::vector<ntfschar> Stored(const char* name) {
  std::vector<ntfschar> out;
  for (const char* c = name; *c != '\0'; ++c) out.push_back(cpu_to_le16(static_cast<u16>(*c)));
  return out;
}

std::uint64_t RecordOf(ntfs_volume* vol, const char* name) {
  InodePtr root(ntfs_inode_open(vol, FILE_root));
  std::vector<ntfschar> n = Stored(name);
  const u64 mref = ntfs_inode_lookup_by_name(root.get(), n.data(), static_cast<int>(n.size()));
  return mref == static_cast<u64>(-1) ? 0 : MREF(mref);
}

bool MftBit(ntfs_volume* vol, std::uint64_t record) {
  std::uint8_t byte = 0;
  if (ntfs_attr_pread(vol->mftbmp_na, static_cast<s64>(record / 8), 1, &byte) != 1) return false;
  return ((byte >> (record % 8)) & 1) != 0;
}

bool RecordInUse(ntfs_volume* vol, std::uint64_t record) {
  InodePtr ni(ntfs_inode_open(vol, record));
  return ni != nullptr;
}

std::int64_t FirstLcn(ntfs_volume* vol, std::uint64_t record) {
  InodePtr ni(ntfs_inode_open(vol, record));
  AttrPtr na(ntfs_attr_open(ni.get(), AT_DATA, AT_UNNAMED, 0));
  if (!na || ntfs_attr_map_whole_runlist(na.get()) != 0) return -1;
  return na->rl[0].lcn;
}

// Takes the file's entry out of the root, leaving its record in use.
void DropEntry(ntfs_volume* vol, std::uint64_t record) {
  InodePtr ni(ntfs_inode_open(vol, record));
  ASSERT_TRUE(ni);
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni.get(), nullptr);
  ASSERT_EQ(ntfs_attr_lookup(AT_FILE_NAME, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx), 0);
  const auto* fn = reinterpret_cast<const std::uint8_t*>(ctx->attr) + le16_to_cpu(ctx->attr->value_offset);
  std::vector<std::uint8_t> key(fn, fn + le32_to_cpu(ctx->attr->value_length));
  ntfs_attr_put_search_ctx(ctx);
  InodePtr root(ntfs_inode_open(vol, FILE_root));
  ASSERT_EQ(ntfs_index_remove(root.get(), root.get(), key.data(), static_cast<int>(key.size())), 0);
}

// Marks the record free in itself only: the entry and the MFT's bitmap
// still name it, as when a crash came before the record was written.
void FreeRecordOnly(ntfs_volume* vol, std::uint64_t record) {
  InodePtr ni(ntfs_inode_open(vol, record));
  ASSERT_TRUE(ni);
  ni->mrec->flags = static_cast<MFT_RECORD_FLAGS>(ni->mrec->flags & ~MFT_RECORD_IN_USE);
  ASSERT_EQ(ntfs_mft_record_write(vol, record, ni->mrec), 0);
}

// Points the first run of `record`'s data at `lcn`, so that two records
// claim the same clusters.
void ShareFirstRun(ntfs_volume* vol, std::uint64_t record, std::int64_t lcn) {
  InodePtr ni(ntfs_inode_open(vol, record));
  AttrPtr na(ntfs_attr_open(ni.get(), AT_DATA, AT_UNNAMED, 0));
  ASSERT_TRUE(na);
  ASSERT_EQ(ntfs_attr_map_whole_runlist(na.get()), 0);
  na->rl[0].lcn = lcn;
  ASSERT_EQ(ntfs_attr_update_mapping_pairs(na.get(), 0), 0);
}

class UnreachableFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_.path() / "ntfs.img";
    ASSERT_TRUE(zarnix::testing::MakeNtfsImage(image_, 16 << 20));
    int err = 0;
    auto device = FileBlockDevice::Open(image_, true, {}, err);
    ASSERT_TRUE(device);
    auto opened = files::OpenNtfsDrive(std::move(device), {});
    ASSERT_TRUE(opened) << opened.error().message;
    auto& drive = *opened;
    for (const auto& [name, seed] : {std::pair{"\\Keep.bin", 1u}, std::pair{"\\Left.bin", 2u}}) {
      ASSERT_EQ(drive->Create(name, true), 0);
      ASSERT_EQ(drive->Write(name, 0, Pattern(seed, kFileBytes)), 0);
    }
  }

  // Keep.bin reads back whole and the checker finds the volume clean.
  void ExpectVolumeSound() {
    std::vector<std::uint8_t> keep;
    ASSERT_TRUE(NtfsCat(image_, "/Keep.bin", keep));
    EXPECT_EQ(keep, Pattern(1, kFileBytes));
    EXPECT_TRUE(NtfsIsClean(image_));
  }

  zarnix::testing::ScratchDir dir_;
  std::filesystem::path image_;
};

TEST_F(UnreachableFiles, AnEntryWhoseRecordIsFreeGoesAndTheRecordIsGivenBack) {
  std::uint64_t left = 0;
  {
    Mounted m(image_);
    ASSERT_TRUE(m.vol);
    left = RecordOf(m.vol, "Left.bin");
    ASSERT_GT(left, 0u);
    FreeRecordOnly(m.vol, left);
  }
  Mounted m(image_);
  const auto removed = RemoveUnreachableFile(m.vol, FILE_root, u"LEFT.BIN");
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_EQ(removed.value().entries, 1);
  EXPECT_EQ(removed.value().records, 0);
  EXPECT_EQ(RecordOf(m.vol, "Left.bin"), 0u);
  EXPECT_FALSE(MftBit(m.vol, left));
  ntfs_umount(m.vol, FALSE);
  m.vol = nullptr;
  ExpectVolumeSound();
}

TEST_F(UnreachableFiles, ARecordNoEntryNamesIsDeletedWithItsClusters) {
  std::uint64_t left = 0;
  s64 freeBefore = 0;
  {
    Mounted m(image_);
    ASSERT_TRUE(m.vol);
    left = RecordOf(m.vol, "Left.bin");
    DropEntry(m.vol, left);
  }
  Mounted m(image_);
  ASSERT_EQ(ntfs_volume_get_free_space(m.vol), 0);
  freeBefore = m.vol->free_clusters;
  const auto removed = RemoveUnreachableFile(m.vol, FILE_root, u"left.bin");
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_EQ(removed.value().records, 1);
  EXPECT_FALSE(RecordInUse(m.vol, left));
  EXPECT_FALSE(MftBit(m.vol, left));
  ASSERT_EQ(ntfs_volume_get_free_space(m.vol), 0);
  EXPECT_EQ(m.vol->free_clusters - freeBefore, static_cast<s64>(kFileBytes / m.vol->cluster_size));
  ntfs_umount(m.vol, FALSE);
  m.vol = nullptr;
  ExpectVolumeSound();
}

TEST_F(UnreachableFiles, AReachableFileAndARecordSharingClustersAreLeftAlone) {
  std::uint64_t left = 0;
  {
    Mounted m(image_);
    ASSERT_TRUE(m.vol);
    left = RecordOf(m.vol, "Left.bin");
    // Keep.bin is reachable: nothing is removed for its name.
    const auto none = RemoveUnreachableFile(m.vol, FILE_root, u"Keep.bin");
    ASSERT_TRUE(none.ok()) << none.error().message;
    EXPECT_FALSE(none.value().Any());
    ShareFirstRun(m.vol, RecordOf(m.vol, "Keep.bin"), FirstLcn(m.vol, left));
    DropEntry(m.vol, left);
  }
  Mounted m(image_);
  const std::int64_t shared = FirstLcn(m.vol, left);
  const auto removed = RemoveUnreachableFile(m.vol, FILE_root, u"Left.bin");
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().code, EBUSY);
  EXPECT_TRUE(RecordInUse(m.vol, left));
  std::uint8_t byte = 0;
  ASSERT_EQ(ntfs_attr_pread(m.vol->lcnbmp_na, shared / 8, 1, &byte), 1);
  EXPECT_NE((byte >> (shared % 8)) & 1, 0) << "the shared cluster was freed";
}

}  // namespace
}  // namespace zarnix::platform::ntctl
