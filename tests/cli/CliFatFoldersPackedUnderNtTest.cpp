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

class FatHolesClose : public ::testing::TestWithParam<std::tuple<HoleLayout, const char*>> {};

TEST_P(FatHolesClose, HolesCloseIntoOneFreeRun) {
  const auto& [layout, edition] = GetParam();
  TempDir dir;
  const fs::path image = dir.path() / "v.img";
  FatImage img = FatImage::Create(image, {.fatBits = 32, .clusters = 65525});
  img.PatchLe(img.LoadLe(48, 2) * 512 + 492, 2, 4);  // allocate from the start
  Contents contents;
  layout.build(img, contents);
  ASSERT_GE(FreeRunsOfFat32(img), 2) << "the fixture leaves no holes";
  ASSERT_EQ(img.Facts().exitStatus, 0);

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

INSTANTIATE_TEST_SUITE_P(
    Layouts, FatHolesClose,
    ::testing::Combine(::testing::Values(HoleLayout{"HolesBetweenFolders", HolesBetweenFolders},
                                         HoleLayout{"HoleBelowLargerFiles", HoleBelowLargerFiles},
                                         HoleLayout{"HoleBelowTwoClusterFolders", HoleBelowTwoClusterFolders}),
                       ::testing::Values("XP", "98SE")),
    [](const ::testing::TestParamInfo<std::tuple<HoleLayout, const char*>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
    });

}  // namespace
