// Free space left in holes on FAT, under XP and under 98 SE. Packing fills
// a hole only with a file that fits it, and under XP the placement phases
// also treat folders as fixed: when the files that stood between folders
// are gone, or a hole is smaller than every file above it, packing alone
// leaves one free run per hole. The defragment moves folders down (XP) and
// carries the holes up to the free space: afterwards the FAT holds one
// free run, fsck.fat -n is clean, every file and folder reads as before,
// and a second defragment moves nothing.
#include <gtest/gtest.h>

#include "tests/cli/CliJson.h"
#include "tests/cli/CliRun.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

// Runs of free entries in a FAT32 volume's first FAT.
int FreeRunsOfFat32(const FatImage& img) {
  const std::uint64_t bytesPerSector = img.LoadLe(11, 2);
  const std::uint64_t sectorsPerCluster = img.LoadLe(13, 1);
  const std::uint64_t reserved = img.LoadLe(14, 2);
  const std::uint64_t fats = img.LoadLe(16, 1);
  const std::uint64_t totalSectors = img.LoadLe(32, 4);
  const std::uint64_t fatSectors = img.LoadLe(36, 4);
  const std::uint64_t dataStart = reserved + fats * fatSectors;
  const std::uint64_t clusters = (totalSectors - dataStart) / sectorsPerCluster;
  const std::vector<std::uint8_t> bytes = img.Bytes();
  int runs = 0;
  bool inRun = false;
  for (std::uint64_t c = 2; c < clusters + 2; ++c) {
    const std::uint64_t at = reserved * bytesPerSector + c * 4;
    const std::uint32_t entry = static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                                           static_cast<std::uint32_t>(bytes[at + 3] & 0x0F) << 24);
    if (entry == 0 && !inRun) ++runs;
    inRun = entry == 0;
  }
  return runs;
}

using Contents = std::map<std::string, std::string>;

struct HoleLayout {
  const char* name;
  // Fills a volume allocated from the start, leaving the holes.
  void (*build)(FatImage& img, Contents& contents);
};

void Add(FatImage& img, Contents& contents, const std::string& path, std::size_t bytes, char fill) {
  contents[path] = std::string(bytes, fill);
  img.AddFile(path, contents[path]);
}

// Folder, two-cluster file, folder, ...: then three-cluster files above.
void HolesBetweenFolders(FatImage& img, Contents& contents) {
  constexpr int kFolders = 5;
  for (int i = 0; i < kFolders; ++i) {
    img.MakeDir("/D" + std::to_string(i));
    img.AddFile("/S" + std::to_string(i) + ".BIN", std::string(900, 's'));
  }
  for (int i = 0; i < kFolders; ++i) {
    Add(img, contents, "/D" + std::to_string(i) + "/IN.TXT", 10 + static_cast<std::size_t>(i),
        static_cast<char>('a' + i));
  }
  for (int i = 0; i < 3; ++i) Add(img, contents, "/BIG" + std::to_string(i) + ".BIN", 1400, static_cast<char>('A' + i));
  for (int i = 0; i < kFolders; ++i) img.Delete("/S" + std::to_string(i) + ".BIN");
}

// A one-cluster hole below a row of three-cluster files, longer than the
// ten files packing looks past a hole for room.
void HoleBelowLargerFiles(FatImage& img, Contents& contents) {
  img.AddFile("/GONE.BIN", std::string(300, 'g'));
  for (int i = 0; i < 12; ++i) {
    Add(img, contents, "/F" + std::to_string(i) + ".BIN", 1400, static_cast<char>('A' + i));
  }
  img.Delete("/GONE.BIN");
}

// A one-cluster hole below a row of two-cluster folders (a folder's
// entries outgrow its first cluster), as packing leaves them when a
// folder took a hole of three.
void HoleBelowTwoClusterFolders(FatImage& img, Contents& contents) {
  img.AddFile("/GONE.BIN", std::string(300, 'g'));
  for (int i = 0; i < 12; ++i) {
    const std::string folder = "/D" + std::to_string(i);
    img.MakeDir(folder);
    for (int k = 0; k < 15; ++k) Add(img, contents, folder + "/E" + std::to_string(k), 0, 'e');
  }
  for (int i = 0; i < 3; ++i) Add(img, contents, "/BIG" + std::to_string(i) + ".BIN", 1400, static_cast<char>('A' + i));
  img.Delete("/GONE.BIN");
}

// Defragments through the edition's path and checks the end state.
void ExpectOneFreeRunAfterDefrag(const fs::path& image, const FatImage& img, const Contents& contents,
                                 const char* edition) {
  const CliRun run = RunCli({"defrag", image.string(), "--edition", edition, "--json", "--no-map", "--no-strategic"});
  ASSERT_EQ(run.code, 0) << run.err << run.out;

  EXPECT_EQ(FreeRunsOfFat32(img), 1) << run.out;
  EXPECT_EQ(img.Facts().exitStatus, 0) << img.Mtools("mdir", "-/ -b ::/");
  for (const auto& [path, data] : contents) {
    EXPECT_TRUE(img.Mtools("mtype", ShellQuote("::" + path)) == data) << path << " changed";
  }
  const CliRun second = RunCli({"defrag", image.string(), "--edition", edition, "--json", "--no-map", "--no-strategic"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(JsonNumber(second.out, "movedFiles"), 0) << second.out;
}

FatImage AllocatingFromTheStart(const fs::path& image) {
  FatImage img = FatImage::Create(image, {.fatBits = 32, .clusters = 65525});
  img.PatchLe(img.LoadLe(48, 2) * 512 + 492, 2, 4);
  return img;
}

class FatHolesClose : public ::testing::TestWithParam<std::tuple<HoleLayout, const char*>> {};

TEST_P(FatHolesClose, HolesCloseIntoOneFreeRun) {
  const auto& [layout, edition] = GetParam();
  TempDir dir;
  const fs::path image = dir.path() / "v.img";
  FatImage img = AllocatingFromTheStart(image);
  Contents contents;
  layout.build(img, contents);
  ASSERT_GE(FreeRunsOfFat32(img), 2) << "the fixture leaves no holes";
  ASSERT_EQ(img.Facts().exitStatus, 0);
  ExpectOneFreeRunAfterDefrag(image, img, contents, edition);
}

// Moves the FAT32 root folder's one cluster to the free cluster `to` in
// both FATs and both boot sectors, as a root moved by an earlier pass.
void MoveRootCluster(const FatImage& img, std::uint64_t to) {
  const std::uint64_t bps = img.LoadLe(11, 2), spc = img.LoadLe(13, 1), reserved = img.LoadLe(14, 2);
  const std::uint64_t fats = img.LoadLe(16, 1), fatSectors = img.LoadLe(36, 4), from = img.LoadLe(44, 4);
  const std::uint64_t dataStart = (reserved + fats * fatSectors) * bps, clusterBytes = bps * spc;
  const std::vector<std::uint8_t> bytes = img.Bytes();
  const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(dataStart + (from - 2) * clusterBytes);
  img.Patch(dataStart + (to - 2) * clusterBytes,
            std::vector<std::uint8_t>(at, at + static_cast<std::ptrdiff_t>(clusterBytes)));
  for (std::uint64_t f = 0; f < fats; ++f) {
    const std::uint64_t fat = (reserved + f * fatSectors) * bps;
    img.PatchLe(fat + to * 4, 0x0FFFFFFF, 4);
    img.PatchLe(fat + from * 4, 0, 4);
  }
  img.PatchLe(44, to, 4);
  img.PatchLe(img.LoadLe(50, 2) * bps + 44, to, 4);
}

// A one-cluster hole right below the FAT32 root folder, three-cluster files
// above the root: the placement phases keep the root where it stands, and
// nothing above fits the hole. The 98 SE path moves the root itself.
TEST(FatHolesClose, HoleBelowTheRootClosesOn98SE) {
  TempDir dir;
  const fs::path image = dir.path() / "v.img";
  FatImage img = AllocatingFromTheStart(image);
  Contents contents;
  for (int i = 0; i < 4; ++i) Add(img, contents, "/A" + std::to_string(i) + ".BIN", 1400, static_cast<char>('a' + i));
  img.AddFile("/GONE.BIN", std::string(300, 'g'));  // clusters 3-14, then 15
  MoveRootCluster(img, 16);
  img.PatchLe(img.LoadLe(48, 2) * 512 + 492, 17, 4);  // the next files above the root
  // 16 entries in all: the root keeps its one cluster.
  for (int i = 0; i < 11; ++i) Add(img, contents, "/B" + std::to_string(i) + ".BIN", 1400, static_cast<char>('A' + i));
  img.Delete("/GONE.BIN");
  ASSERT_EQ(img.LoadLe(44, 4), 16u);
  ASSERT_EQ(img.IstatRunCount("2"), 1);
  ASSERT_GE(FreeRunsOfFat32(img), 3) << "the fixture leaves no holes";
  ASSERT_EQ(img.Facts().exitStatus, 0);
  ExpectOneFreeRunAfterDefrag(image, img, contents, "98SE");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FatHolesClose,
    ::testing::Combine(::testing::Values(HoleLayout{"HolesBetweenFolders", HolesBetweenFolders},
                                         HoleLayout{"HoleBelowLargerFiles", HoleBelowLargerFiles},
                                         HoleLayout{"HoleBelowTwoClusterFolders", HoleBelowTwoClusterFolders}),
                       ::testing::Values("XP", "98SE")),
    [](const ::testing::TestParamInfo<std::tuple<HoleLayout, const char*>>& testCase) {
      return std::string(std::get<0>(testCase.param).name) + "_" + std::get<1>(testCase.param);
    });

}  // namespace
