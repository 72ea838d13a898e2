// The FAT file service against real FAT12/16/32 images: every change must
// leave a volume that fsck.fat accepts, and every file must read back with
// mtools exactly as written.
#include <gtest/gtest.h>

#include <map>

#include "tests/support/ResultAssert.h"
#include "platform/FileBlockDevice.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/fat/FatDriveFiles.h"
#include "tests/platform/FilesTestSupport.h"

namespace zarnix::platform::files {
namespace {

using zarnix::testing::FatIsClean;
using zarnix::testing::McopyOut;
using zarnix::testing::Pattern;
using zarnix::testing::ReadHostFile;
using zarnix::testing::ScratchDir;

struct FatKind {
  const char* label;
  int width;
  std::uint32_t kib;
  int sectorsPerCluster;
};
void PrintTo(const FatKind& k, std::ostream* os) { *os << k.label; }

std::unique_ptr<DriveFiles> OpenImage(const std::filesystem::path& image, WriteGate* gate = nullptr) {
  int err = 0;
  auto dev = FileBlockDevice::Open(image, true, {}, err);
  if (!dev) return nullptr;
  FatDriveOptions options;
  options.gate = gate;
  auto drive = OpenFatDrive(std::move(dev), options);
  EXPECT_TRUE(Succeeded(drive));
  return drive ? drive.release_value() : nullptr;
}

class FatFiles : public ::testing::TestWithParam<FatKind> {
 protected:
  void SetUp() override {
    image_ = dir_.path() / "vol.img";
    ASSERT_TRUE(zarnix::testing::MakeFatImage(image_, GetParam().width, GetParam().kib, GetParam().sectorsPerCluster));
    drive_ = OpenImage(image_);
    ASSERT_TRUE(drive_);
  }

  // Writes a file through the service and remembers what it should hold.
  void Put(const std::string& path, std::vector<std::uint8_t> data) {
    ASSERT_EQ(drive_->Create(path, false), 0) << path;
    if (!data.empty()) {
      ASSERT_EQ(drive_->Write(path, 0, data), 0) << path;
    }
    expected_[path] = std::move(data);
  }

  // Every remembered file, read back by mtools under its (DOS) path.
  void CheckAllWithMtools() {
    int n = 0;
    for (const auto& [path, data] : expected_) {
      std::string dosPath = path;
      for (auto& c : dosPath) c = c == '\\' ? '/' : c;
      auto out = dir_.path() / ("out" + std::to_string(n++));
      std::string msg;
      ASSERT_TRUE(McopyOut(image_, dosPath, out, &msg)) << path << ": " << msg;
      EXPECT_EQ(ReadHostFile(out), data) << path;
    }
  }

  ScratchDir dir_;
  std::filesystem::path image_;
  std::unique_ptr<DriveFiles> drive_;
  std::map<std::string, std::vector<std::uint8_t>> expected_;
};

struct NameCase {
  const char* longName;
  const char* shortName;  // as Windows would make it in an empty folder, in creation order
};

// Names that need long entries, that lose characters in the 8.3 form, and
// that collide once shortened.
const NameCase kNames[] = {
    {"readme.txt", "README.TXT"},
    {"ReadMe2.Txt", "README2.TXT"},
    {"A long file name.document", "ALONGF~1.DOC"},
    {"Verylongname1.txt", "VERYLO~1.TXT"},
    {"Verylongname2.txt", "VERYLO~2.TXT"},
    {"Verylongname3.txt", "VERYLO~3.TXT"},
    {"with+plus;semi.txt", "WITH_P~1.TXT"},
    {".profile", "PROFIL~1"},
    {"multi.dot.name.tar.gz", "MULTI~1.GZ"},
    {"name with spaces", "NAMEWI~1"},
    {"\xC3\x9C" "ber.txt", "_BER~1.TXT"},
    {"x", "X"},
};

TEST_P(FatFiles, NamesGetWindowsShortFormsAndReadBackWithMtools) {
  ASSERT_EQ(drive_->MakeFolder("\\Folder With Long Name"), 0);
  ASSERT_TRUE(FatIsClean(image_));
  std::uint32_t seed = 1;
  for (const NameCase& c : kNames) {
    for (const std::string folder : {"", "\\Folder With Long Name"}) {
      std::string path = folder + "\\" + c.longName;
      Put(path, Pattern(seed, 100 + seed * 37));
      ++seed;
      FileInfo info;
      ASSERT_EQ(drive_->Stat(path, info), 0) << path;
      EXPECT_EQ(info.shortName, c.shortName) << path;
      EXPECT_EQ(info.name, c.longName);
      // The short name finds the same file, in any case.
      FileInfo byShort;
      ASSERT_EQ(drive_->Stat(folder + "\\" + c.shortName, byShort), 0);
      EXPECT_EQ(byShort.name, c.longName);
    }
  }
  ASSERT_TRUE(FatIsClean(image_));
  CheckAllWithMtools();
  // mtools also finds them by their short names.
  auto out = dir_.path() / "short";
  ASSERT_TRUE(McopyOut(image_, "VERYLO~2.TXT", out));
  EXPECT_EQ(ReadHostFile(out), expected_["\\Verylongname2.txt"]);

  std::vector<FileInfo> list;
  ASSERT_EQ(drive_->List("\\folder with long name", list), 0);
  EXPECT_EQ(list.size(), std::size(kNames));
}

TEST_P(FatFiles, GrowTruncateRenameDeleteKeepTheVolumeClean) {
  const std::uint32_t bpc = GetParam().sectorsPerCluster * 512u;
  // Fill some space with small files, then free every other one, so the
  // free space is a comb of one-cluster holes.
  ASSERT_EQ(drive_->MakeFolder("\\Comb"), 0);
  for (int i = 0; i < 40; ++i) Put("\\Comb\\f" + std::to_string(i) + ".bin", Pattern(100 + i, bpc));
  for (int i = 0; i < 40; i += 2) {
    std::string p = "\\Comb\\f" + std::to_string(i) + ".bin";
    ASSERT_EQ(drive_->Delete(p), 0);
    expected_.erase(p);
  }
  ASSERT_TRUE(FatIsClean(image_));

  // A file grown in pieces lands in the holes, fragmented.
  std::vector<std::uint8_t> big;
  ASSERT_EQ(drive_->Create("\\big file.dat", true), 0);
  for (int piece = 0; piece < 6; ++piece) {
    auto more = Pattern(500 + piece, bpc * 3 + 17);
    ASSERT_EQ(drive_->Write("\\big file.dat", big.size(), more), 0);
    big.insert(big.end(), more.begin(), more.end());
    ASSERT_TRUE(FatIsClean(image_)) << "after piece " << piece;
  }
  expected_["\\big file.dat"] = big;
  CheckAllWithMtools();

  // Overwrite in the middle, across a cluster border.
  auto patch = Pattern(77, bpc + 5);
  ASSERT_EQ(drive_->Write("\\big file.dat", bpc - 3, patch), 0);
  std::copy(patch.begin(), patch.end(), big.begin() + (bpc - 3));
  expected_["\\big file.dat"] = big;

  // Write past the end: the gap reads as zeros.
  ASSERT_EQ(drive_->Create("\\sparse.bin", true), 0);
  ASSERT_EQ(drive_->Write("\\sparse.bin", bpc * 2 + 100, Pattern(9, 10)), 0);
  std::vector<std::uint8_t> sparse(bpc * 2 + 100, 0);
  auto tail = Pattern(9, 10);
  sparse.insert(sparse.end(), tail.begin(), tail.end());
  expected_["\\sparse.bin"] = sparse;
  ASSERT_TRUE(FatIsClean(image_));

  // Truncate down to a cluster border, inside a cluster, to zero, then up.
  for (std::uint64_t size : {std::uint64_t{bpc} * 4, std::uint64_t{bpc} * 2 + 1, std::uint64_t{0},
                             std::uint64_t{bpc} + 300}) {
    ASSERT_EQ(drive_->Truncate("\\big file.dat", size), 0);
    if (size <= big.size()) {
      big.resize(size);
    } else {
      big.resize(size, 0);
    }
    ASSERT_TRUE(FatIsClean(image_)) << "truncate to " << size;
    FileInfo info;
    ASSERT_EQ(drive_->Stat("\\big file.dat", info), 0);
    EXPECT_EQ(info.size, size);
  }
  expected_["\\big file.dat"] = big;
  CheckAllWithMtools();

  // Renames: in place, case only, into a folder, folder into folder.
  ASSERT_EQ(drive_->Rename("\\big file.dat", "\\Bigger file name.dat"), 0);
  ASSERT_EQ(drive_->Rename("\\Bigger file name.dat", "\\BIGGER FILE NAME.DAT"), 0);
  ASSERT_EQ(drive_->Rename("\\BIGGER FILE NAME.DAT", "\\Comb\\moved.dat"), 0);
  expected_.erase("\\big file.dat");
  expected_["\\Comb\\moved.dat"] = big;
  ASSERT_TRUE(FatIsClean(image_));
  ASSERT_EQ(drive_->MakeFolder("\\Outer"), 0);
  ASSERT_EQ(drive_->Rename("\\Comb", "\\Outer\\Comb renamed"), 0);
  ASSERT_TRUE(FatIsClean(image_));
  std::map<std::string, std::vector<std::uint8_t>> moved;
  for (auto& [p, d] : expected_) {
    std::string np = p.rfind("\\Comb\\", 0) == 0 ? "\\Outer\\Comb renamed\\" + p.substr(6) : p;
    moved[np] = d;
  }
  expected_ = moved;
  CheckAllWithMtools();
  // The moved folder's ".." now names its new parent: a file made through
  // a "..\" path lands beside it.
  Put("\\Outer\\Comb renamed\\..\\beside.txt", Pattern(3, 10));
  FileInfo beside;
  EXPECT_EQ(drive_->Stat("\\Outer\\beside.txt", beside), 0);
  expected_.erase("\\Outer\\Comb renamed\\..\\beside.txt");
  expected_["\\Outer\\beside.txt"] = Pattern(3, 10);

  // Delete everything, remove the folders: all space comes back.
  SpaceInfo before;
  ASSERT_EQ(drive_->Space(before), 0);
  for (auto& [p, d] : expected_) ASSERT_EQ(drive_->Delete(p), 0) << p;
  ASSERT_EQ(drive_->RemoveFolder("\\Outer\\Comb renamed"), 0);
  ASSERT_EQ(drive_->RemoveFolder("\\Outer"), 0);
  ASSERT_TRUE(FatIsClean(image_));
  SpaceInfo after;
  ASSERT_EQ(drive_->Space(after), 0);
  EXPECT_EQ(after.freeBytes, after.totalBytes - (GetParam().width == 32 ? bpc : 0));
  std::vector<FileInfo> rootList;
  ASSERT_EQ(drive_->List("\\", rootList), 0);
  EXPECT_TRUE(rootList.empty());
}

TEST_P(FatFiles, RefusalsChangeNothing) {
  Put("\\keep.txt", Pattern(1, 1000));
  ASSERT_EQ(drive_->MakeFolder("\\Dir"), 0);
  Put("\\Dir\\inner.txt", Pattern(2, 10));
  ASSERT_EQ(drive_->SetAttributes("\\Dir\\inner.txt", kAttrReadOnly), 0);
  auto before = ReadHostFile(image_);
  SpaceInfo space;
  ASSERT_EQ(drive_->Space(space), 0);

  struct Refusal {
    const char* what;
    std::function<FileStatus()> call;
    FileStatus expected;
  };
  DriveFiles& d = *drive_;
  std::vector<std::uint8_t> tooBig(static_cast<std::size_t>(space.freeBytes) + 4096, 1);
  const Refusal cases[] = {
      {"create existing", [&] { return d.Create("\\KEEP.TXT", true); }, EEXIST},
      {"create over folder", [&] { return d.Create("\\dir", false); }, EISDIR},
      {"write to folder", [&] { return d.Write("\\Dir", 0, Pattern(1, 1)); }, EISDIR},
      {"write read-only", [&] { return d.Write("\\Dir\\inner.txt", 0, Pattern(1, 1)); }, EACCES},
      {"delete read-only", [&] { return d.Delete("\\Dir\\inner.txt"); }, EACCES},
      {"delete folder", [&] { return d.Delete("\\Dir"); }, EISDIR},
      {"remove non-empty", [&] { return d.RemoveFolder("\\Dir"); }, ENOTEMPTY},
      {"bad name", [&] { return d.Create("\\a?b", false); }, EINVAL},
      {"missing parent", [&] { return d.Create("\\nope\\a.txt", false); }, ENOENT},
      {"file as folder", [&] { return d.Create("\\keep.txt\\a.txt", false); }, ENOTDIR},
      {"rename onto existing", [&] { return d.Rename("\\keep.txt", "\\dir"); }, EEXIST},
      {"folder into itself", [&] { return d.Rename("\\Dir", "\\Dir\\Sub"); }, EINVAL},
      {"disk full", [&] { return d.Write("\\keep.txt", 0, tooBig); }, ENOSPC},
      {"beyond 4 GB", [&] { return d.Write("\\keep.txt", 0xFFFFFFFFull, Pattern(1, 2)); }, EFBIG},
  };
  for (const Refusal& r : cases) {
    EXPECT_EQ(r.call(), r.expected) << r.what;
    EXPECT_EQ(ReadHostFile(image_), before) << r.what << " changed the image";
  }
  ASSERT_TRUE(FatIsClean(image_));
}

TEST_P(FatFiles, FolderGrowsBeyondOneClusterOrRefusesWhenTheRootIsFixed) {
  ASSERT_EQ(drive_->MakeFolder("\\Many"), 0);
  // Long names take three slots each: well past one cluster and a 224-entry root.
  for (int i = 0; i < 120; ++i) {
    Put("\\Many\\A rather long file name number " + std::to_string(i) + ".txt", Pattern(i, 3));
  }
  ASSERT_TRUE(FatIsClean(image_));
  std::vector<FileInfo> list;
  ASSERT_EQ(drive_->List("\\Many", list), 0);
  EXPECT_EQ(list.size(), 120u);
  CheckAllWithMtools();
  if (GetParam().width != 32) {
    FileStatus st = 0;
    int made = 0;
    for (int i = 0; i < 300 && st == 0; ++i) {
      st = drive_->Create("\\Root entry with a long name " + std::to_string(i), false);
      if (st == 0) ++made;
    }
    EXPECT_EQ(st, ENOSPC);
    EXPECT_GT(made, 40);
    ASSERT_TRUE(FatIsClean(image_));
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, FatFiles,
                         ::testing::Values(FatKind{"Fat12", 12, 1440, 1}, FatKind{"Fat16", 16, 8192, 2},
                                           FatKind{"Fat32", 32, 34 * 1024, 1}),
                         [](const auto& p) { return std::string(p.param.label); });

class CountingGate final : public WriteGate {
 public:
  bool allow = true;
  int before = 0;
  int after = 0;
  bool BeforeWrite() override {
    ++before;
    return allow;
  }
  void AfterWrite() override { ++after; }
};

TEST(FatGate, ABlockedGateRefusesEveryChangeAndAnOpenOneSeesEach) {
  ScratchDir dir;
  auto image = dir.path() / "g.img";
  ASSERT_TRUE(zarnix::testing::MakeFatImage(image, 12, 1440, 1));
  CountingGate gate;
  auto drive = OpenImage(image, &gate);
  ASSERT_TRUE(drive);
  ASSERT_EQ(drive->Create("\\a.txt", false), 0);
  ASSERT_EQ(drive->Write("\\a.txt", 0, Pattern(1, 10)), 0);
  EXPECT_EQ(gate.before, 2);
  EXPECT_EQ(gate.after, 2);
  gate.allow = false;
  auto before = ReadHostFile(image);
  EXPECT_EQ(drive->Write("\\a.txt", 0, Pattern(2, 10)), EBUSY);
  EXPECT_EQ(drive->Create("\\b.txt", false), EBUSY);
  EXPECT_EQ(drive->Delete("\\a.txt"), EBUSY);
  EXPECT_EQ(ReadHostFile(image), before);
  // Reading needs no permission.
  std::vector<std::uint8_t> back;
  ASSERT_EQ(ReadWholeFile(*drive, "\\A.TXT", back), 0);
  EXPECT_EQ(back, Pattern(1, 10));
}

TEST(FatInterop, FilesWrittenByMtoolsAreFoundAndTheirShortNamesAvoided) {
  ScratchDir dir;
  auto image = dir.path() / "m.img";
  ASSERT_TRUE(zarnix::testing::MakeFatImage(image, 16, 8192, 2));
  auto host = dir.path() / "Program Files Backup.txt";
  zarnix::testing::WriteHostFile(host, Pattern(5, 3000));
  auto r = zarnix::testing::Tool({"mcopy", "-i", image.string(), host.string(), "::"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  auto drive = OpenImage(image);
  ASSERT_TRUE(drive);
  std::vector<std::uint8_t> back;
  ASSERT_EQ(ReadWholeFile(*drive, "\\program files backup.txt", back), 0);
  EXPECT_EQ(back, Pattern(5, 3000));
  FileInfo info;
  ASSERT_EQ(drive->Stat("\\Program Files Backup.txt", info), 0);
  ASSERT_EQ(drive->Create("\\Program Files Backup 2.txt", false), 0);
  FileInfo second;
  ASSERT_EQ(drive->Stat("\\Program Files Backup 2.txt", second), 0);
  EXPECT_NE(second.shortName, info.shortName);
  EXPECT_TRUE(FatIsClean(image));
}

TEST(FatOpen, RejectsWhatIsNotAFatVolume) {
  ScratchDir dir;
  auto image = dir.path() / "junk.img";
  zarnix::testing::WriteHostFile(image, Pattern(1, 1 << 20));
  int err = 0;
  auto dev = FileBlockDevice::Open(image, true, {}, err);
  ASSERT_TRUE(dev);
  auto refused = OpenFatDrive(*dev, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, EINVAL);
  EXPECT_FALSE(refused.error().message.empty());
}

}  // namespace
}  // namespace zarnix::platform::files
