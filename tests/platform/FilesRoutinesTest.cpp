// Wildcards as Windows matches them, and the routines built on the service.
#include <gtest/gtest.h>

#include "tests/support/ResultAssert.h"
#include "platform/files/FileRoutines.h"
#include "platform/files/OpenDrive.h"
#include "platform/files/host/HostDriveFiles.h"
#include "tests/platform/FilesTestSupport.h"

namespace zarnix::platform::files {
namespace {

using zarnix::testing::Pattern;
using zarnix::testing::ScratchDir;

TEST(Wildcards, MatchAsWindowsDoes) {
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  const Case cases[] = {
      {"PAGEFILE.NEW", "pagefile.*", true}, {"pagefile", "PAGEFILE.*", true}, {"readme", "*.*", true},
      {"a.tmp", "*.tmp", true},             {"a.tmp.bak", "*.tmp", false},    {"~DF12.tmp", "~df??.tmp", true},
      {"~DF1.tmp", "~df??.tmp", false},     {"abc", "a*c", true},             {"abcd", "a*c", false},
      {"x", "", false},                      {"aaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*b", true},
      {"\xC3\xA9t\xC3\xA9.txt", "\xC3\x89T\xC3\x89.TXT", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
}

TEST(FileRoutines, FindDeleteAndEmptyOverAnyDrive) {
  ScratchDir dir;
  auto image = dir.path() / "d.img";
  ASSERT_TRUE(zarnix::testing::MakeFatImage(image, 16, 8192, 2));
  auto opened = OpenImageFiles(image, {}, {});
  ASSERT_TRUE(Succeeded(opened));
  std::unique_ptr<DriveFiles> drive = opened.release_value();
  EXPECT_EQ(drive->FileSystemName(), "FAT16");
  ASSERT_EQ(drive->MakeFolder("\\Temp"), 0);
  for (const char* name : {"one.tmp", "two.TMP", "keep.txt", "Long temporary name.tmp"}) {
    ASSERT_EQ(WriteWholeFile(*drive, std::string("\\Temp\\") + name, Pattern(1, 100)), 0);
  }
  std::vector<FileInfo> found;
  ASSERT_EQ(FindMatching(*drive, "\\TEMP\\*.tmp", found), 0);
  EXPECT_EQ(found.size(), 3u);
  ASSERT_EQ(FindMatching(*drive, "\\Temp\\LONGTE~1.TMP", found), 0);  // by the short name
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "Long temporary name.tmp");
  EXPECT_TRUE(AnyMatching(*drive, "\\temp\\k*"));
  EXPECT_FALSE(AnyMatching(*drive, "\\nowhere\\*"));

  ASSERT_EQ(drive->SetAttributes("\\Temp\\keep.txt", kAttrReadOnly | kAttrHidden | kAttrSystem), 0);
  EXPECT_EQ(drive->Delete("\\Temp\\keep.txt"), EACCES);
  ASSERT_EQ(CreateOrEmptyFile(*drive, "\\Temp\\keep.txt"), 0);
  FileInfo info;
  ASSERT_EQ(drive->Stat("\\Temp\\keep.txt", info), 0);
  EXPECT_EQ(info.size, 0u);
  EXPECT_EQ(info.attributes & kAttrReadOnly, 0u);
  ASSERT_EQ(drive->SetAttributes("\\Temp\\keep.txt", kAttrReadOnly), 0);
  ASSERT_EQ(ForceDeleteFile(*drive, "\\Temp\\keep.txt"), 0);
  EXPECT_FALSE(Exists(*drive, "\\Temp\\keep.txt"));
  EXPECT_EQ(ForceDeleteFile(*drive, "\\Temp"), EISDIR);
  drive.reset();
  EXPECT_TRUE(zarnix::testing::FatIsClean(image));

  // The same call opens an NTFS image.
  auto ntfs = dir.path() / "e.img";
  ASSERT_TRUE(zarnix::testing::MakeNtfsImage(ntfs, 8 << 20));
  opened = OpenImageFiles(ntfs, {}, {});
  ASSERT_TRUE(Succeeded(opened));
  drive = opened.release_value();
  EXPECT_EQ(drive->FileSystemName(), "NTFS");
  // And refuses what is neither.
  zarnix::testing::WriteHostFile(dir.path() / "junk.img", Pattern(3, 4096));
  auto junk = OpenImageFiles(dir.path() / "junk.img", {}, {});
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error().code, EINVAL);
}

TEST(OpenDrive, AMachineDriveOpensByItsBacking) {
  ScratchDir dir;
  auto image = dir.path() / "d.img";
  ASSERT_TRUE(zarnix::testing::MakeFatImage(image, 16, 8192, 2));
  std::filesystem::create_directories(dir.path() / "c");
  VolumeAccess volumes;
  DriveBacking imageDrive;
  imageDrive.kind = BackingKind::Image;
  imageDrive.written = image.string();
  imageDrive.hostPath = image;
  auto d = OpenDriveFiles(volumes, imageDrive, {});
  ASSERT_TRUE(Succeeded(d));
  EXPECT_EQ((*d)->FileSystemName(), "FAT16");
  EXPECT_EQ((*d)->Create("\\x.txt", false), 0);
  DriveBacking folder;
  folder.kind = BackingKind::HostFolder;
  folder.hostPath = dir.path() / "c";
  auto c = OpenDriveFiles(volumes, folder, {});
  ASSERT_TRUE(Succeeded(c));
  EXPECT_EQ((*c)->FileSystemName(), "HOST");
  folder.hostPath = dir.path() / "missing";
  auto missing = OpenDriveFiles(volumes, folder, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
}

}  // namespace
}  // namespace zarnix::platform::files
