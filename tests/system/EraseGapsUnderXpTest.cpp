// The erase of a FAT32 volume under the NT family whose free space is
// hundreds of small gaps. Each piece of the erase file is grown by the
// file system and moved into the gap it is meant for; the builder pauses
// (for the file system to make given-back clusters reusable) only where
// the growth landed in pieces. A file system that grows a file in one
// piece wherever there is room never makes it pause here, wherever its
// next-free hint stands: the fake clock counts every wait, so the test
// asserts the pauses without timing anything.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/machine/Edition.h"
#include "system/erase/EraseFreeSpace.h"
#include "tests/system/EraseFixtures.h"
#include "tests/system/EraseImageChecks.h"

namespace zarnix::system {
namespace {

using namespace zarnix::testing;
using namespace test;

// 240 small files with every second one deleted: 120 gaps of 1 to 7
// clusters before the large free tail.
fs::path MakeGappedFat32(const fs::path& dir) {
  const fs::path image = dir / "gaps.img";
  const FatImage img = FatImage::Create(image, {.fatBits = 32, .clusters = 66000, .sectorsPerCluster = 1});
  const fs::path src = dir / "src";
  fs::create_directories(src);
  std::string names, gone;
  for (int i = 0; i < 240; ++i) {
    const std::string name = "F" + std::to_string(i) + ".BIN";
    std::ofstream(src / name, std::ios::binary) << std::string(512 + 512 * (i % 7), static_cast<char>('a' + i % 26));
    names += " " + ShellQuote((src / name).string());
    if (i % 2 == 1) gone += " " + ShellQuote("::/D/" + name);
  }
  img.MakeDir("/D");
  img.Mtools("mcopy", names.substr(1) + " ::/D/");
  img.Mtools("mdel", gone.substr(1));
  return image;
}

// The FAT32 FSInfo sector's next-free hint.
void SetNextFreeHint(const fs::path& image, std::uint32_t cluster) {
  const FatImage img(image);
  const std::uint64_t fsInfo = img.LoadLe(48, 2) * img.LoadLe(11, 2);
  img.PatchLe(fsInfo + 492, cluster, 4);
}

TEST(EraseGapsUnderXp, NoPieceMakesTheFillPauseWhereverTheNextFreeHintStands) {
  struct Case {
    const char* name;
    std::uint32_t hint;  // 0: as mtools left it, past the files
  };
  for (const Case c : {Case{"hint past the files", 0}, Case{"hint among the gaps", 300}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path image = MakeGappedFat32(dir.path());
    if (c.hint != 0) SetNextFreeHint(image, c.hint);
    const auto before = FileHashes(image);
    const std::int64_t freeBefore = FreeClusters(image);
    ASSERT_GT(ScanUnallocated(image, kErasePattern).dirtyUnits, 0) << "the gaps hold nothing to erase";

    EraseRun run;
    run.Erase(image, platform::Edition::WinXP);
    EXPECT_TRUE(run.outcome.Completed) << run.s.Errors.ErrorText;
    EXPECT_EQ(run.clock.SleepCalls(), 0u) << run.clock.SleptMs() << " ms of pauses";

    EXPECT_EQ(ScanUnallocated(image, kErasePattern).dirtyUnits, 0);
    EXPECT_EQ(ChangedFiles(before, FileHashes(image)), std::vector<std::string>{});
    EXPECT_EQ(FreeClusters(image), freeBefore);
    EXPECT_FALSE(HasEraseFile(image));
    EXPECT_EQ(CheckVolume(image).first, 0) << CheckVolume(image).second;
  }
}

}  // namespace
}  // namespace zarnix::system
