// Free space left between folders on FAT under XP: the placement phases
// treat folders as fixed there, so when the files that stood between
// folders are gone and every file above is larger than the holes they
// left, packing alone leaves one free run per hole. The defragment moves
// those folders down and packs again: afterwards the FAT holds one free
// run, fsck.fat -n is clean, every file and folder reads as before, and a
// second defragment moves nothing.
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

TEST(FatFoldersPackedUnderXp, HolesBetweenFoldersCloseIntoOneFreeRun) {
  TempDir dir;
  const fs::path image = dir.path() / "v.img";
  FatImage img = FatImage::Create(image, {.fatBits = 32, .clusters = 65525});
  img.PatchLe(img.LoadLe(48, 2) * 512 + 492, 2, 4);  // allocate from the start
  std::map<std::string, std::string> contents;
  auto add = [&](const std::string& path, std::size_t bytes, char fill) {
    contents[path] = std::string(bytes, fill);
    img.AddFile(path, contents[path]);
  };
  // Folder, two-cluster file, folder, ...: then three-cluster files above.
  constexpr int kFolders = 5;
  for (int i = 0; i < kFolders; ++i) {
    img.MakeDir("/D" + std::to_string(i));
    img.AddFile("/S" + std::to_string(i) + ".BIN", std::string(900, 's'));
  }
  for (int i = 0; i < kFolders; ++i) {
    add("/D" + std::to_string(i) + "/IN.TXT", 10 + static_cast<std::size_t>(i), static_cast<char>('a' + i));
  }
  for (int i = 0; i < 3; ++i) add("/BIG" + std::to_string(i) + ".BIN", 1400, static_cast<char>('A' + i));
  for (int i = 0; i < kFolders; ++i) img.Delete("/S" + std::to_string(i) + ".BIN");
  ASSERT_GE(FreeRunsOfFat32(img), kFolders) << "the fixture leaves no holes between its folders";
  ASSERT_EQ(img.Facts().exitStatus, 0);

  const CliRun run = RunCli({"defrag", image.string(), "--edition", "XP", "--json", "--no-map", "--no-strategic"});
  ASSERT_EQ(run.code, 0) << run.err << run.out;

  EXPECT_EQ(FreeRunsOfFat32(img), 1) << run.out;
  EXPECT_EQ(img.Facts().exitStatus, 0) << img.Mtools("mdir", "-/ -b ::/");
  for (const auto& [path, data] : contents) {
    EXPECT_TRUE(img.Mtools("mtype", ShellQuote("::" + path)) == data) << path << " changed";
  }
  const CliRun second = RunCli({"defrag", image.string(), "--edition", "XP", "--json", "--no-map", "--no-strategic"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(JsonNumber(second.out, "movedFiles"), 0) << second.out;
}

}  // namespace
