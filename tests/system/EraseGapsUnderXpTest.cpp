// The erase of a FAT32 volume under the NT family whose free space is
// hundreds of small gaps. Each piece of the erase file is grown by the
// file system and moved into the gap it is meant for; the builder pauses
// (for the file system to make given-back clusters reusable) only where
// the growth landed in pieces. A file system that grows a file in one
// piece wherever there is room never makes it pause here, wherever its
// next-free hint stands: the fake clock counts every wait, so the test
// asserts the pauses without timing anything.
//
// The erase file's content is scratch, so its pieces share their barriers:
// a device that counts them shows how many the whole erase takes.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/MoveGroupBound.h"
#include "platform/machine/Edition.h"
#include "system/erase/EraseFreeSpace.h"
#include "tests/system/EraseFixtures.h"
#include "tests/system/EraseImageChecks.h"
#include "tests/support/PassThroughDevice.h"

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

// Passes everything through and counts the barriers.
class BarrierCountingDevice final : public zarnix::testing::PassThroughDevice {
 public:
  explicit BarrierCountingDevice(platform::BlockDevice& inner) : PassThroughDevice(inner) {}
  platform::IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (offset >= dataStart) dataBytesWritten += static_cast<std::int64_t>(data.size());
    return inner_.WriteAt(offset, data);
  }
  platform::IoStatus Sync() override {
    ++barriers;
    return inner_.Sync();
  }
  int barriers = 0;
  std::uint64_t dataStart = 0;  // writes from here on are counted
  std::int64_t dataBytesWritten = 0;
};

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

// Each piece of the erase file used to take its own barriers (some six: the
// growth's claim, link and entry, the move's copy and switch, the freeing
// of the growth), hundreds on a volume of many gaps. Its pieces now share
// them: a group holds up to the move group bound of writes, and writing a
// group out takes two barriers; the fill's start and end take a few more.
//
// And each piece is written once: the NT family's file system grows a file
// from the cluster after its end, so once the first piece has been moved
// into the first gap, each next piece is grown in the next gap itself and
// needs no move. (Grown where the volume's next-free hint stood, past the
// files, every piece was written there and then copied into its gap: the
// data area took twice the erased bytes.)
TEST(EraseGapsUnderXp, ThePiecesShareTheirBarriersAndEachIsWrittenOnceInItsGap) {
  constexpr std::int64_t kGaps = 120;
  TempDir dir;
  const fs::path image = MakeGappedFat32(dir.path());
  const auto before = FileHashes(image);
  ASSERT_GT(ScanUnallocated(image, kErasePattern).dirtyUnits, 0) << "the gaps hold nothing to erase";

  EraseRun run;
  ApplyEdition(run.s, platform::Edition::WinXP);
  run.s.Ui = &run.ui;
  run.s.Clock = &run.clock;
  run.s.MapCellCount = 100;
  EraseRequest request;
  request.Edition = platform::Edition::WinXP;
  auto device = OpenWritable(image);
  ASSERT_TRUE(device);
  BarrierCountingDevice counting(*device);
  {
    const FatImage img(image);
    const std::uint64_t bytesPerSector = img.LoadLe(11, 2);
    const std::uint64_t reserved = img.LoadLe(14, 2);
    const std::uint64_t fats = img.LoadLe(16, 1);
    const std::uint64_t fatSectors = img.LoadLe(36, 4);
    counting.dataStart = (reserved + fats * fatSectors) * bytesPerSector;
  }
  run.outcome = EraseDriveFreeSpace(counting, 'D', request, run.s, run.clock);
  device.reset();
  ASSERT_TRUE(run.outcome.Completed) << run.s.Errors.ErrorText;

  const std::int64_t erasedBytes = run.outcome.ErasedClusters * run.s.BytesPerCluster;
  ASSERT_GT(erasedBytes, 0);
  const std::int64_t groups = (2 * erasedBytes + platform::kMoveGroupBytes - 1) / platform::kMoveGroupBytes;
  EXPECT_LE(counting.barriers, 2 * groups + 10) << erasedBytes << " bytes erased over " << kGaps << " gaps";
  EXPECT_LE(counting.barriers, kGaps / 4);
  // The first piece's move and the folder's entry are all that is written twice.
  EXPECT_LE(counting.dataBytesWritten, erasedBytes + 64 * run.s.BytesPerCluster) << erasedBytes << " bytes erased";

  EXPECT_EQ(ScanUnallocated(image, kErasePattern).dirtyUnits, 0);
  EXPECT_EQ(ChangedFiles(before, FileHashes(image)), std::vector<std::string>{});
  EXPECT_FALSE(HasEraseFile(image));
  EXPECT_EQ(CheckVolume(image).first, 0) << CheckVolume(image).second;
}

}  // namespace
}  // namespace zarnix::system
