// A drive backed by a host folder never reaches outside that folder and
// never opens anything but regular files and folders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/DriveFiles.h"
#include "platform/files/host/HostDriveFiles.h"
#include "tests/platform/FilesTestSupport.h"

namespace zarnix::platform::files {
namespace {

using zarnix::testing::Pattern;
using zarnix::testing::ReadHostFile;
using zarnix::testing::ScratchDir;
using zarnix::testing::WriteHostFile;

class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "drive";
    outside_ = dir_.path() / "outside";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(outside_);
    FileStatus st = 0;
    drive_ = OpenHostDrive(root_, st);
    ASSERT_TRUE(drive_) << st;
  }
  ScratchDir dir_;
  std::filesystem::path root_;
  std::filesystem::path outside_;
  std::unique_ptr<DriveFiles> drive_;
};

TEST_F(HostFiles, SymbolicLinksLeadingOutAreRefusedEverywhere) {
  WriteHostFile(outside_ / "secret.txt", Pattern(1, 100));
  std::filesystem::create_directory_symlink(outside_, root_ / "Escape");
  std::filesystem::create_symlink(outside_ / "secret.txt", root_ / "link.txt");
  std::filesystem::create_directories(root_ / "Inner");
  std::filesystem::create_directory_symlink("../../outside", root_ / "Inner" / "up");

  struct Attempt {
    const char* what;
    std::function<FileStatus()> call;
  };
  DriveFiles& d = *drive_;
  std::vector<FileInfo> list;
  FileInfo info;
  std::vector<std::uint8_t> buf(100);
  std::size_t got = 0;
  const Attempt attempts[] = {
      {"stat through dir link", [&] { return d.Stat("\\Escape\\secret.txt", info); }},
      {"stat through dir link, other case", [&] { return d.Stat("\\ESCAPE\\SECRET.TXT", info); }},
      {"list dir link", [&] { return d.List("\\Escape", list); }},
      {"read file link", [&] { return d.Read("\\link.txt", 0, buf, got); }},
      {"write file link", [&] { return d.Write("\\LINK.TXT", 0, Pattern(2, 10)); }},
      {"truncate file link", [&] { return d.Truncate("\\link.txt", 0); }},
      {"create over file link", [&] { return d.Create("\\link.txt", false); }},
      {"create through dir link", [&] { return d.Create("\\Escape\\new.txt", false); }},
      {"nested relative link", [&] { return d.Write("\\Inner\\up\\secret.txt", 0, Pattern(3, 10)); }},
      {"delete through link", [&] { return d.Delete("\\Escape\\secret.txt"); }},
      {"rename out through link", [&] { return d.Rename("\\Inner", "\\Escape\\Inner"); }},
      {"attributes through link", [&] { return d.SetAttributes("\\link.txt", kAttrReadOnly); }},
  };
  for (const Attempt& a : attempts) EXPECT_NE(a.call(), 0) << a.what;
  EXPECT_EQ(ReadHostFile(outside_ / "secret.txt"), Pattern(1, 100));
  EXPECT_FALSE(std::filesystem::exists(outside_ / "new.txt"));
  EXPECT_FALSE(std::filesystem::exists(outside_ / "Inner"));
  // ".." in a path stops at the drive's root.
  EXPECT_EQ(d.Stat("\\..\\outside\\secret.txt", info), ENOENT);
  // Links are not listed as entries of the drive.
  ASSERT_EQ(d.List("\\", list), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Inner");
}

TEST_F(HostFiles, AFifoIsNeverOpened) {
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0644), 0);
  std::vector<std::uint8_t> buf(10);
  std::size_t got = 0;
  // Opening a FIFO for reading would block forever without a writer.
  EXPECT_NE(drive_->Read("\\pipe", 0, buf, got), 0);
  EXPECT_NE(drive_->Write("\\pipe", 0, Pattern(1, 4)), 0);
  EXPECT_NE(drive_->Create("\\PIPE", false), 0);
  std::vector<FileInfo> list;
  ASSERT_EQ(drive_->List("\\", list), 0);
  EXPECT_TRUE(list.empty());
}

TEST_F(HostFiles, NamesMatchInAnyCaseAndByShortName) {
  ASSERT_EQ(drive_->MakeFolder("\\Program Files"), 0);
  ASSERT_EQ(drive_->MakeFolder("\\Program Files\\Common Files"), 0);
  ASSERT_EQ(WriteWholeFile(*drive_, "\\PROGRAM FILES\\common files\\Setup Log.TXT", Pattern(4, 5000)), 0);
  EXPECT_TRUE(std::filesystem::exists(root_ / "Program Files" / "Common Files" / "Setup Log.TXT"));
  std::vector<std::uint8_t> back;
  ASSERT_EQ(ReadWholeFile(*drive_, "C:\\PROGRA~1\\COMMON~1\\SETUPL~1.TXT", back), 0);
  EXPECT_EQ(back, Pattern(4, 5000));
  FileInfo info;
  ASSERT_EQ(drive_->Stat("/program files/common files/setup log.txt", info), 0);
  EXPECT_EQ(info.name, "Setup Log.TXT");
  EXPECT_EQ(info.shortName, "SETUPL~1.TXT");
  // A second spelling of an existing name is the same file, not a new one.
  EXPECT_EQ(drive_->Create("\\program files\\COMMON FILES\\setup log.txt", true), EEXIST);
}

TEST_F(HostFiles, ChangesReachTheHostFolder) {
  ASSERT_EQ(drive_->MakeFolder("\\Docs"), 0);
  ASSERT_EQ(drive_->Create("\\Docs\\a.txt", true), 0);
  ASSERT_EQ(drive_->Write("\\Docs\\a.txt", 10, Pattern(5, 20)), 0);
  std::vector<std::uint8_t> expect(10, 0);
  auto tail = Pattern(5, 20);
  expect.insert(expect.end(), tail.begin(), tail.end());
  EXPECT_EQ(ReadHostFile(root_ / "Docs" / "a.txt"), expect);
  ASSERT_EQ(drive_->Truncate("\\docs\\A.TXT", 5), 0);
  EXPECT_EQ(std::filesystem::file_size(root_ / "Docs" / "a.txt"), 5u);
  ASSERT_EQ(drive_->SetAttributes("\\Docs\\a.txt", kAttrReadOnly), 0);
  EXPECT_EQ(drive_->Write("\\Docs\\a.txt", 0, Pattern(1, 1)), EACCES);
  EXPECT_EQ(drive_->Delete("\\Docs\\a.txt"), EACCES);
  ASSERT_EQ(drive_->SetAttributes("\\Docs\\a.txt", kAttrArchive), 0);
  ASSERT_EQ(drive_->Rename("\\Docs\\a.txt", "\\Docs\\B.txt"), 0);
  EXPECT_EQ(drive_->Rename("\\Docs", "\\Docs\\Sub"), EINVAL);
  ASSERT_EQ(drive_->Rename("\\Docs", "\\DOCS"), 0);  // case only
  EXPECT_TRUE(std::filesystem::exists(root_ / "DOCS" / "B.txt"));
  EXPECT_EQ(drive_->RemoveFolder("\\docs"), ENOTEMPTY);
  ASSERT_EQ(drive_->Delete("\\docs\\b.txt"), 0);
  ASSERT_EQ(drive_->RemoveFolder("\\docs"), 0);
  EXPECT_FALSE(std::filesystem::exists(root_ / "DOCS"));
}

}  // namespace
}  // namespace zarnix::platform::files
