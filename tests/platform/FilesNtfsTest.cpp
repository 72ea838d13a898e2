// The NTFS file service over libntfs-3g: files written read back with
// ntfscat, and ntfsfix finds the volume clean after every change.
#include <gtest/gtest.h>

#include <map>

#include "platform/FileBlockDevice.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/ntfs/NtfsDriveFiles.h"
#include "tests/platform/FilesTestSupport.h"

extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/layout.h>
#include <ntfs-3g/volume.h>
}
#undef min
#undef max

namespace zarnix::platform::files {
namespace {

using zarnix::testing::NtfsCat;
using zarnix::testing::NtfsIsClean;
using zarnix::testing::Pattern;
using zarnix::testing::ScratchDir;

std::unique_ptr<DriveFiles> OpenNtfs(const std::filesystem::path& image, FileStatus& st, std::string& reason,
                                     bool writable = true) {
  int err = 0;
  auto dev = FileBlockDevice::Open(image, writable, {}, err);
  if (!dev) {
    st = err;
    return nullptr;
  }
  auto drive = OpenNtfsDrive(std::move(dev), {});
  if (!drive) {
    st = drive.error().code;
    reason = drive.error().message;
    return nullptr;
  }
  st = 0;
  return drive.release_value();
}

class NtfsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_.path() / "ntfs.img";
    ASSERT_TRUE(zarnix::testing::MakeNtfsImage(image_, 16 << 20));
    Reopen();
  }
  void Reopen() {
    drive_.reset();
    FileStatus st = 0;
    std::string reason;
    drive_ = OpenNtfs(image_, st, reason);
    ASSERT_TRUE(drive_) << st << " " << reason;
  }
  // The image is checked by outside tools only while nothing has it mounted.
  void CheckWithTools() {
    drive_.reset();
    ASSERT_TRUE(NtfsIsClean(image_));
    for (const auto& [path, data] : expected_) {
      std::string unixPath = path;
      for (auto& c : unixPath) c = c == '\\' ? '/' : c;
      std::vector<std::uint8_t> back;
      std::string msg;
      ASSERT_TRUE(NtfsCat(image_, unixPath, back, &msg)) << path << ": " << msg;
      EXPECT_EQ(back, data) << path;
    }
    Reopen();
  }
  void Put(const std::string& path, std::vector<std::uint8_t> data) {
    ASSERT_EQ(drive_->Create(path, false), 0) << path;
    if (!data.empty()) {
      ASSERT_EQ(drive_->Write(path, 0, data), 0) << path;
    }
    expected_[path] = std::move(data);
  }

  ScratchDir dir_;
  std::filesystem::path image_;
  std::unique_ptr<DriveFiles> drive_;
  std::map<std::string, std::vector<std::uint8_t>> expected_;
};

TEST_F(NtfsFiles, FilesOfManySizesAndNamesReadBackWithNtfscat) {
  ASSERT_EQ(drive_->MakeFolder("\\Documents and Settings"), 0);
  ASSERT_EQ(drive_->MakeFolder("\\documents and settings\\All Users"), 0);
  // Sizes around the resident/non-resident border and across clusters.
  const std::size_t sizes[] = {0, 1, 600, 700, 4095, 4096, 4097, 100000, 1 << 20};
  int i = 0;
  for (std::size_t size : sizes) {
    Put("\\Documents and Settings\\All Users\\File number " + std::to_string(i) + ".dat", Pattern(i, size));
    ++i;
  }
  Put("\\\xC3\x9C" "bersicht \xE2\x82\xAC.txt", Pattern(50, 3000));
  CheckWithTools();
  FileInfo info;
  ASSERT_EQ(drive_->Stat("\\DOCUMENTS AND SETTINGS\\all users\\FILE NUMBER 7.DAT", info), 0);
  EXPECT_EQ(info.size, 100000u);
  EXPECT_EQ(info.name, "File number 7.dat");
  ASSERT_EQ(drive_->Stat("\\\xC3\xBC" "BERSICHT \xE2\x82\xAC.TXT", info), 0);
  std::vector<FileInfo> list;
  ASSERT_EQ(drive_->List("\\", list), 0);
  ASSERT_EQ(list.size(), 2u);  // metadata files are not listed
}

TEST_F(NtfsFiles, GrowTruncateRenameDeleteKeepTheVolumeClean) {
  std::vector<std::uint8_t> a;
  std::vector<std::uint8_t> b;
  ASSERT_EQ(drive_->Create("\\a.bin", true), 0);
  ASSERT_EQ(drive_->Create("\\b.bin", true), 0);
  // Interleaved appends fragment both files.
  for (int piece = 0; piece < 8; ++piece) {
    auto pa = Pattern(100 + piece, 9000);
    auto pb = Pattern(200 + piece, 7000);
    ASSERT_EQ(drive_->Write("\\a.bin", a.size(), pa), 0);
    ASSERT_EQ(drive_->Write("\\b.bin", b.size(), pb), 0);
    a.insert(a.end(), pa.begin(), pa.end());
    b.insert(b.end(), pb.begin(), pb.end());
  }
  // A write past the end leaves zeros in the gap.
  ASSERT_EQ(drive_->Write("\\b.bin", b.size() + 5000, Pattern(3, 10)), 0);
  b.resize(b.size() + 5000, 0);
  auto tail = Pattern(3, 10);
  b.insert(b.end(), tail.begin(), tail.end());
  expected_["\\a.bin"] = a;
  expected_["\\b.bin"] = b;
  CheckWithTools();

  ASSERT_EQ(drive_->Truncate("\\a.bin", 10000), 0);
  a.resize(10000);
  ASSERT_EQ(drive_->Truncate("\\a.bin", 12000), 0);
  a.resize(12000, 0);
  expected_["\\a.bin"] = a;
  CheckWithTools();

  ASSERT_EQ(drive_->MakeFolder("\\Dest"), 0);
  ASSERT_EQ(drive_->Rename("\\a.bin", "\\Dest\\Renamed A.bin"), 0);
  ASSERT_EQ(drive_->Rename("\\Dest\\Renamed A.bin", "\\Dest\\RENAMED A.BIN"), 0);
  expected_.erase("\\a.bin");
  expected_["\\Dest\\RENAMED A.BIN"] = a;
  FileInfo info;
  ASSERT_EQ(drive_->Stat("\\dest\\renamed a.bin", info), 0);
  EXPECT_EQ(info.name, "RENAMED A.BIN");
  EXPECT_EQ(drive_->Rename("\\Dest", "\\Dest\\Inner"), EINVAL);
  ASSERT_EQ(drive_->MakeFolder("\\Outer"), 0);
  ASSERT_EQ(drive_->Rename("\\Dest", "\\Outer\\Dest"), 0);
  expected_.erase("\\Dest\\RENAMED A.BIN");
  expected_["\\Outer\\Dest\\RENAMED A.BIN"] = a;
  CheckWithTools();

  EXPECT_EQ(drive_->RemoveFolder("\\Outer\\Dest"), ENOTEMPTY);
  EXPECT_EQ(drive_->Delete("\\Outer"), EISDIR);
  ASSERT_EQ(drive_->SetAttributes("\\b.bin", kAttrReadOnly | kAttrHidden), 0);
  ASSERT_EQ(drive_->Stat("\\b.bin", info), 0);
  EXPECT_EQ(info.attributes & (kAttrReadOnly | kAttrHidden), kAttrReadOnly | kAttrHidden);
  EXPECT_EQ(drive_->Delete("\\b.bin"), EACCES);
  ASSERT_EQ(drive_->SetAttributes("\\b.bin", 0), 0);
  ASSERT_EQ(drive_->Delete("\\b.bin"), 0);
  ASSERT_EQ(drive_->Delete("\\Outer\\Dest\\renamed a.bin"), 0);
  ASSERT_EQ(drive_->RemoveFolder("\\Outer\\Dest"), 0);
  ASSERT_EQ(drive_->RemoveFolder("\\Outer"), 0);
  expected_.clear();
  std::vector<FileInfo> list;
  ASSERT_EQ(drive_->List("\\", list), 0);
  EXPECT_TRUE(list.empty());
  CheckWithTools();
}

TEST_F(NtfsFiles, AHibernatedVolumeIsRefusedForWriting) {
  // Windows marks a hibernated system by "hibr" at the start of hiberfil.sys.
  std::vector<std::uint8_t> hibr(4096, 0);
  hibr[0] = 'h';
  hibr[1] = 'i';
  hibr[2] = 'b';
  hibr[3] = 'r';
  ASSERT_EQ(WriteWholeFile(*drive_, "\\hiberfil.sys", hibr), 0);
  drive_.reset();
  FileStatus st = 0;
  std::string reason;
  EXPECT_EQ(OpenNtfs(image_, st, reason), nullptr);
  EXPECT_EQ(st, EPERM);
  EXPECT_NE(reason.find("hibernated"), std::string::npos);
  // Reading is still possible.
  auto ro = OpenNtfs(image_, st, reason, false);
  ASSERT_TRUE(ro) << reason;
  EXPECT_TRUE(Exists(*ro, "\\HIBERFIL.SYS"));
  EXPECT_EQ(ro->Create("\\x.txt", false), EROFS);
}

TEST_F(NtfsFiles, AVolumeMarkedDirtyIsRefusedForWriting) {
  drive_.reset();
  {
    ntfs_volume* vol = ntfs_mount(image_.c_str(), NTFS_MNT_NONE);
    ASSERT_NE(vol, nullptr);
    ASSERT_EQ(ntfs_volume_write_flags(vol, static_cast<le16>(vol->flags | VOLUME_IS_DIRTY)), 0);
    ntfs_umount(vol, FALSE);
  }
  FileStatus st = 0;
  std::string reason;
  EXPECT_EQ(OpenNtfs(image_, st, reason), nullptr);
  EXPECT_EQ(st, EPERM);
  EXPECT_NE(reason.find("dirty"), std::string::npos) << reason;
  auto ro = OpenNtfs(image_, st, reason, false);
  ASSERT_TRUE(ro) << reason;
  std::vector<FileInfo> list;
  EXPECT_EQ(ro->List("\\", list), 0);
}

}  // namespace
}  // namespace zarnix::platform::files
