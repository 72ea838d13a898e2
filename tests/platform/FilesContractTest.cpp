// What every kind of drive must do alike: the same answers for the same
// requests, and the recycle folder on top of any of them.
#include <gtest/gtest.h>

#include <functional>

#include "platform/FileBlockDevice.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/RecycleBin.h"
#include "platform/files/fat/FatDriveFiles.h"
#include "platform/files/host/HostDriveFiles.h"
#include "platform/files/ntfs/NtfsDriveFiles.h"
#include "tests/platform/FilesTestSupport.h"

namespace zarnix::platform::files {
namespace {

using zarnix::testing::Pattern;
using zarnix::testing::ScratchDir;

// One kind of drive under test. label names the instance and is what PrintTo shows. make builds a
// fresh drive in the test's scratch folder. For disk images, check closes the drive, runs an
// outside checker on the image, and reopens the image into the same pointer so the test can go on.
struct DriveBackend {
  const char* label;
  // Makes an empty drive under dir and opens it.
  std::function<std::unique_ptr<DriveFiles>(const std::filesystem::path& dir)> make;
  // Closes the drive, checks the volume with an outside tool, reopens it.
  std::function<::testing::AssertionResult(const std::filesystem::path& dir, std::unique_ptr<DriveFiles>& drive)>
      check;
};
// Lets gtest show a failing parameter by its label instead of dumping the struct's bytes.
void PrintTo(const DriveBackend& b, std::ostream* os) { *os << b.label; }

// Opens an image file read-write as a whole volume (empty range) and puts the NTFS or FAT service
// on it. A failure to open either the file or the drive gives nullptr, which the assertions in
// SetUp and Check then catch.
std::unique_ptr<DriveFiles> OpenImage(const std::filesystem::path& image, bool ntfs) {
  int err = 0;
  auto dev = FileBlockDevice::Open(image, true, {}, err);
  if (!dev) return nullptr;
  // The device is handed over with std::move, so nothing here keeps hold of it after this call.
  auto drive = ntfs ? OpenNtfsDrive(std::move(dev), {}) : OpenFatDrive(std::move(dev), {});
  return drive ? drive.release_value() : nullptr;
}

// Every TEST_P below runs once for each of these three backends: a host folder, a FAT32 image and
// an NTFS image.
const DriveBackend kBackends[] = {
    {"Host",
     [](const std::filesystem::path& dir) {
       // The host drive is rooted at dir/c. Its check step always succeeds, since there is no
       // image to check.
       std::filesystem::create_directories(dir / "c");
       FileStatus st = 0;
       return OpenHostDrive(dir / "c", st);
     },
     [](const std::filesystem::path&, std::unique_ptr<DriveFiles>&) { return ::testing::AssertionSuccess(); }},
    {"Fat32",
     [](const std::filesystem::path& dir) -> std::unique_ptr<DriveFiles> {
       // If making the image fails, nullptr comes back and the assertion in SetUp fails.
       if (!zarnix::testing::MakeFatImage(dir / "d.img", 32, 34 * 1024, 1)) return nullptr;
       return OpenImage(dir / "d.img", false);
     },
     [](const std::filesystem::path& dir, std::unique_ptr<DriveFiles>& drive) {
       // The drive is closed before the checker reads the image. It is reopened whatever the
       // checker found, so drive_ stays usable after a failed Check.
       drive.reset();
       auto r = zarnix::testing::FatIsClean(dir / "d.img");
       drive = OpenImage(dir / "d.img", false);
       return r;
     }},
    {"Ntfs",
     [](const std::filesystem::path& dir) -> std::unique_ptr<DriveFiles> {
       // The NTFS image is 16 << 20 bytes, that is 16,777,216 bytes or 16 MiB.
       if (!zarnix::testing::MakeNtfsImage(dir / "e.img", 16 << 20)) return nullptr;
       return OpenImage(dir / "e.img", true);
     },
     [](const std::filesystem::path& dir, std::unique_ptr<DriveFiles>& drive) {
       drive.reset();
       auto r = zarnix::testing::NtfsIsClean(dir / "e.img");
       drive = OpenImage(dir / "e.img", true);
       return r;
     }},
};

// The drive's recycle folder: "\RECYCLED" or "\RECYCLER".
std::string BinOf(DriveFiles& d) { return "\\" + d.RecycleFolderName(); }

// Each TEST_P gets its own scratch folder and a fresh drive of one backend, so no test sees
// another's files.
class DriveContract : public ::testing::TestWithParam<DriveBackend> {
 protected:
  void SetUp() override {
    drive_ = GetParam().make(dir_.path());
    ASSERT_TRUE(drive_);
  }
  // Check may put a reopened drive into drive_. Code after a Check must therefore go through
  // drive_, not through a reference taken before it.
  void Check() {
    ASSERT_TRUE(GetParam().check(dir_.path(), drive_));
    ASSERT_TRUE(drive_);
  }
  ScratchDir dir_;
  std::unique_ptr<DriveFiles> drive_;
};

TEST_P(DriveContract, SameAnswersForTheSameRequests) {
  DriveFiles& d = *drive_;
  ASSERT_EQ(d.MakeFolder("\\Docs"), 0);
  ASSERT_EQ(WriteWholeFile(d, "\\Docs\\Letter.txt", Pattern(1, 5000)), 0);
  // Each case pairs a request with the errno every backend must give for it. The requests mix
  // case, slashes and a drive prefix so that name matching is tested too.
  struct Case {
    const char* what;
    std::function<FileStatus()> call;
    FileStatus expected;
  };
  FileInfo info;
  std::vector<FileInfo> list;
  const Case cases[] = {
      {"stat other case", [&] { return d.Stat("d:\\DOCS\\letter.TXT", info); }, 0},
      {"stat forward slashes", [&] { return d.Stat("/docs/letter.txt", info); }, 0},
      {"stat missing", [&] { return d.Stat("\\Docs\\nope.txt", info); }, ENOENT},
      {"stat under a file", [&] { return d.Stat("\\Docs\\Letter.txt\\x", info); }, ENOTDIR},
      {"list a file", [&] { return d.List("\\Docs\\Letter.txt", list); }, ENOTDIR},
      {"create existing, exclusive", [&] { return d.Create("\\docs\\LETTER.TXT", true); }, EEXIST},
      {"create over a folder", [&] { return d.Create("\\DOCS", false); }, EISDIR},
      {"make existing folder", [&] { return d.MakeFolder("\\docs"); }, EEXIST},
      {"forbidden character", [&] { return d.Create("\\Docs\\a<b.txt", false); }, EINVAL},
      {"delete a folder", [&] { return d.Delete("\\Docs"); }, EISDIR},
      {"remove a non-empty folder", [&] { return d.RemoveFolder("\\Docs"); }, ENOTEMPTY},
      {"remove a file as folder", [&] { return d.RemoveFolder("\\Docs\\Letter.txt"); }, ENOTDIR},
      {"rename onto another", [&] { return d.Rename("\\Docs", "\\docs\\letter.txt"); }, EEXIST},
      {"folder into itself", [&] { return d.Rename("\\Docs", "\\Docs\\Inner"); }, EINVAL},
      {"rename missing", [&] { return d.Rename("\\nothing", "\\something"); }, ENOENT},
  };
  // EXPECT rather than ASSERT, so one wrong answer does not hide the others; the case's label
  // tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  // Trailing dots and blanks are dropped from new names, as Windows does.
  ASSERT_EQ(d.Create("\\Docs\\trailing. . ", false), 0);
  EXPECT_TRUE(Exists(d, "\\Docs\\trailing"));
  std::vector<std::uint8_t> back;
  ASSERT_EQ(ReadWholeFile(d, "\\DOCS\\LETTER.TXT", back), 0);
  EXPECT_EQ(back, Pattern(1, 5000));
  ASSERT_EQ(d.Stat("\\Docs\\Letter.txt", info), 0);
  EXPECT_EQ(info.name, "Letter.txt");
  EXPECT_EQ(info.size, 5000u);
  EXPECT_FALSE(info.isFolder);
  // A read of 100 bytes at 4950 in a 5000-byte file returns the 50 bytes left. A read at 6000,
  // past the end, returns 0 bytes with status 0, not an error.
  std::size_t got = 0;
  std::vector<std::uint8_t> part(100);
  ASSERT_EQ(d.Read("\\Docs\\Letter.txt", 4950, part, got), 0);
  EXPECT_EQ(got, 50u);
  ASSERT_EQ(d.Read("\\Docs\\Letter.txt", 6000, part, got), 0);
  EXPECT_EQ(got, 0u);
  SpaceInfo space;
  ASSERT_EQ(d.Space(space), 0);
  EXPECT_GT(space.totalBytes, 0u);
  EXPECT_LE(space.freeBytes, space.totalBytes);
  Check();
}

TEST_P(DriveContract, RecycledItemsCanBeListedAndRestored) {
  DriveFiles& d = *drive_;
  ASSERT_EQ(d.MakeFolder("\\Work"), 0);
  ASSERT_EQ(d.MakeFolder("\\Work\\Old"), 0);
  ASSERT_EQ(WriteWholeFile(d, "\\Work\\report.doc", Pattern(1, 3000)), 0);
  ASSERT_EQ(WriteWholeFile(d, "\\report.doc", Pattern(2, 100)), 0);
  ASSERT_EQ(WriteWholeFile(d, "\\Work\\Old\\notes.txt", Pattern(3, 10)), 0);

  RecycledItem first;
  RecycledItem second;
  RecycledItem folder;
  // The paths differ in case from how they were made, yet they are found. Stored names follow the
  // order of recycling: Dd1.doc, Dd2.doc, then Dd3 for the folder, which has no extension.
  ASSERT_EQ(Recycle(d, "\\work\\REPORT.DOC", 'D', 1000, &first), 0);
  ASSERT_EQ(Recycle(d, "\\report.doc", 'D', 1001, &second), 0);
  ASSERT_EQ(Recycle(d, "\\Work\\Old", 'D', 1002, &folder), 0);
  EXPECT_EQ(first.storedName, "Dd1.doc");
  EXPECT_EQ(second.storedName, "Dd2.doc");
  EXPECT_EQ(folder.storedName, "Dd3");
  // originalPath keeps the path exactly as it was asked for, case included.
  EXPECT_EQ(first.originalPath, "\\work\\REPORT.DOC");
  EXPECT_FALSE(Exists(d, "\\Work\\report.doc"));
  EXPECT_FALSE(Exists(d, "\\Work\\Old"));
  // Nothing can be recycled out of the recycle folder or the root itself.
  const std::string bin = BinOf(d);
  EXPECT_EQ(Recycle(d, bin + "\\Dd1.doc", 'D', 1003), EINVAL);
  EXPECT_EQ(Recycle(d, "\\", 'D', 1003), EINVAL);
  FileInfo info;
  ASSERT_EQ(d.Stat(bin, info), 0);
  EXPECT_EQ(info.attributes & (kAttrHidden | kAttrSystem), kAttrHidden | kAttrSystem);

  std::vector<RecycledItem> items;
  ASSERT_EQ(ListRecycled(d, items), 0);
  ASSERT_EQ(items.size(), 3u);
  // Items come back in recycling order, so items[1] is the second one, recycled at time 1001.
  EXPECT_EQ(items[1].originalPath, "\\report.doc");
  EXPECT_EQ(items[1].deletedAt, 1001);
  Check();

  // The original place taken: refused. The parent gone: made again.
  ASSERT_EQ(WriteWholeFile(*drive_, "\\report.doc", Pattern(9, 1)), 0);
  // Refused because \report.doc was just written again at its original place.
  EXPECT_EQ(RestoreRecycled(*drive_, "Dd2.doc"), EEXIST);
  ASSERT_EQ(RestoreRecycled(*drive_, "Dd3"), 0);
  std::vector<std::uint8_t> back;
  ASSERT_EQ(ReadWholeFile(*drive_, "\\Work\\Old\\notes.txt", back), 0);
  EXPECT_EQ(back, Pattern(3, 10));
  ASSERT_EQ(drive_->Delete("\\Work\\Old\\notes.txt"), 0);
  ASSERT_EQ(drive_->RemoveFolder("\\Work\\Old"), 0);
  ASSERT_EQ(drive_->RemoveFolder("\\Work"), 0);
  // \Work was removed above, so this restore must make the parent again. The stored name also
  // matches regardless of case.
  ASSERT_EQ(RestoreRecycled(*drive_, "dd1.DOC"), 0);
  ASSERT_EQ(ReadWholeFile(*drive_, "\\Work\\report.doc", back), 0);
  EXPECT_EQ(back, Pattern(1, 3000));
  // Only Dd2.doc, whose restore was refused, remains.
  ASSERT_EQ(ListRecycled(*drive_, items), 0);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].storedName, "Dd2.doc");
  Check();
}

TEST_P(DriveContract, EmptyingRemovesItemsWholeAndLeavesForeignEntries) {
  DriveFiles& d = *drive_;
  ASSERT_EQ(d.MakeFolder("\\Old"), 0);
  ASSERT_EQ(d.MakeFolder("\\Old\\Deep"), 0);
  ASSERT_EQ(WriteWholeFile(d, "\\Old\\Deep\\kept.txt", Pattern(1, 5000)), 0);
  ASSERT_EQ(d.SetAttributes("\\Old\\Deep\\kept.txt", kAttrReadOnly), 0);
  ASSERT_EQ(WriteWholeFile(d, "\\Old\\a.txt", Pattern(2, 300)), 0);
  ASSERT_EQ(WriteWholeFile(d, "\\b.txt", Pattern(3, 70)), 0);
  // Recycling \Old takes its whole tree, including the read-only file two levels down.
  ASSERT_EQ(Recycle(d, "\\Old", 'D', 10), 0);
  ASSERT_EQ(Recycle(d, "\\b.txt", 'D', 11), 0);
  // What another system keeps in the same folder is not ours to remove.
  const std::string foreign = BinOf(d) + "\\INFO2";
  ASSERT_EQ(WriteWholeFile(d, foreign, Pattern(4, 20)), 0);

  std::vector<RecycledItem> items;
  ASSERT_EQ(ListRecycled(d, items), 0);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].isFolder);
  // 5300 is 5000 for kept.txt plus 300 for a.txt: a folder's size sums every file beneath it, at
  // any depth.
  EXPECT_EQ(items[0].size, 5300u);
  EXPECT_EQ(items[1].size, 70u);

  std::vector<RecycledItem> removed;
  // Two items are removed, not three files: a recycled folder counts as one item.
  ASSERT_EQ(EmptyRecycled(d, &removed), 0);
  EXPECT_EQ(removed.size(), 2u);
  ASSERT_EQ(ListRecycled(d, items), 0);
  EXPECT_TRUE(items.empty());
  std::vector<FileInfo> left;
  // The folder itself stays, holding only the foreign INFO2 entry.
  ASSERT_EQ(d.List(BinOf(d), left), 0);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "INFO2");
  Check();
}

// Test names take the backend's label, such as
// Kinds/DriveContract.SameAnswersForTheSameRequests/Fat32.
INSTANTIATE_TEST_SUITE_P(Kinds, DriveContract, ::testing::ValuesIn(kBackends),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace zarnix::platform::files
