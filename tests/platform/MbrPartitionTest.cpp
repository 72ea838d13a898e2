#include <gtest/gtest.h>

#include "MachineTestSupport.h"
#include "platform/FileBlockDevice.h"
#include "platform/machine/PartitionTable.h"

namespace zarnix::platform {
namespace {

using namespace zarnix::platform::testing;

PartitionTable TableOf(const fs::path& disk) {
  int err = 0;
  auto dev = FileBlockDevice::Open(disk, false, {}, err);
  EXPECT_NE(dev, nullptr) << err;
  if (!dev) return {};
  return ReadPartitionTable(*dev);
}

TEST(MbrPartitionTable, PrimariesAndLogicalsAreNumberedLikeLinux) {
  TempDir tmp;
  const fs::path disk = tmp / "disk.img";
  MakeSparseFile(disk, 64ull << 20);  // 131072 sectors
  // 1: FAT32 at 2048, 2: extended container 20480..+100000, 3: empty, 4: NTFS near the end.
  WritePartitionSector(disk, 0, {{0x0C, 2048, 16384, 0x80}, {0x0F, 20480, 100000}, {}, {0x07, 122880, 8192}});
  // Logical 5 at EBR+63; link to the next EBR at offset 50000 in the container.
  WritePartitionSector(disk, 20480, {{0x06, 63, 20000}, {0x05, 50000, 30000}});
  WritePartitionSector(disk, 20480 + 50000, {{0x0B, 63, 10000}});

  PartitionTable t = TableOf(disk);
  ASSERT_TRUE(t.hasMbr);
  EXPECT_TRUE(t.problems.empty()) << t.problems.front();
  struct Want {
    std::uint32_t number;
    std::uint8_t type;
    std::uint64_t first, count;
  };
  const Want want[] = {{1, 0x0C, 2048, 16384}, {4, 0x07, 122880, 8192}, {5, 0x06, 20480 + 63, 20000},
                       {6, 0x0B, 20480 + 50000 + 63, 10000}};
  ASSERT_EQ(t.partitions.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const PartitionEntry& p = t.partitions[i];
    EXPECT_EQ(p.number, want[i].number);
    EXPECT_EQ(p.type, want[i].type);
    EXPECT_EQ(p.firstSector, want[i].first) << p.number;
    EXPECT_EQ(p.sectorCount, want[i].count) << p.number;
    EXPECT_TRUE(p.insideDisk);
  }
  EXPECT_TRUE(t.Find(1)->bootable);
  EXPECT_EQ(t.Find(2), nullptr);  // the container itself is not a volume
  EXPECT_EQ(t.Find(5)->OffsetBytes(), (20480ull + 63) * 512);
}

TEST(MbrPartitionTable, DamagedTablesEndWithProblemsNotCrashes) {
  TempDir tmp;
  const fs::path disk = tmp / "disk.img";
  struct Case {
    const char* what;
    std::vector<MbrSlot> mbr;
    std::vector<std::pair<std::uint64_t, std::vector<MbrSlot>>> ebrs;
    std::size_t partitions;
    const char* problem;
  };
  const Case cases[] = {
      {"partition past the end", {{0x0C, 2048, 4000000}}, {}, 1, "past the end"},
      {"partition without sectors", {{0x0C, 2048, 0}, {0x07, 4096, 100}}, {}, 1, "no sectors"},
      {"chain that loops back", {{0x05, 1000, 5000}}, {{1000, {{0x06, 63, 100}, {0x05, 0x0, 100}}}}, 1, ""},
      {"chain that loops to itself", {{0x05, 1000, 5000}}, {{1000, {{0x06, 63, 100}, {0x05, 2000, 100}}}, {3000, {{0x06, 63, 100}, {0x05, 2000, 100}}}}, 2, "loops"},
      {"link outside the container", {{0x05, 1000, 5000}}, {{1000, {{0x06, 63, 100}, {0x05, 90000, 100}}}}, 1, "outside"},
      {"missing extended record", {{0x05, 1000, 5000}}, {}, 0, "no extended boot record"},
  };
  for (const auto& c : cases) {
    MakeSparseFile(disk, 8ull << 20);  // 16384 sectors
    WritePartitionSector(disk, 0, c.mbr);
    for (const auto& [lba, slots] : c.ebrs) WritePartitionSector(disk, lba, slots);
    PartitionTable t = TableOf(disk);
    EXPECT_TRUE(t.hasMbr) << c.what;
    EXPECT_EQ(t.partitions.size(), c.partitions) << c.what;
    if (*c.problem) {
      ASSERT_FALSE(t.problems.empty()) << c.what;
      EXPECT_NE(t.problems.front().find(c.problem), std::string::npos) << c.what << ": " << t.problems.front();
    }
  }
  // Out-of-range entries stay listed but marked, so opening them can say why.
  MakeSparseFile(disk, 8ull << 20);
  WritePartitionSector(disk, 0, {{0x0C, 2048, 4000000}});
  EXPECT_FALSE(TableOf(disk).Find(1)->insideDisk);
}

TEST(MbrPartitionTable, LongChainIsBounded) {
  TempDir tmp;
  const fs::path disk = tmp / "disk.img";
  MakeSparseFile(disk, 8ull << 20);
  WritePartitionSector(disk, 0, {{0x05, 100, 16000}});
  // 200 chained records, each one sector after the previous.
  for (std::uint32_t i = 0; i < 200; ++i) {
    WritePartitionSector(disk, 100 + 10 * i, {{0x06, 1, 5}, {0x05, 10 * (i + 1), 10}});
  }
  PartitionTable t = TableOf(disk);
  EXPECT_EQ(t.partitions.size(), kMaxLogicalPartitions);
  ASSERT_FALSE(t.problems.empty());
  EXPECT_NE(t.problems.back().find("logical partitions"), std::string::npos);
}

TEST(MbrPartitionTable, VolumesAndBlankDisksHaveNoTable) {
  TempDir tmp;
  const fs::path fat = tmp / "fat.img";
  ASSERT_TRUE(MakeFatImage(fat, 2048, 12, "VOL"));
  EXPECT_FALSE(TableOf(fat).hasMbr);  // a boot sector carries 55AA too
  const fs::path blank = tmp / "blank.img";
  MakeSparseFile(blank, 1 << 20);
  EXPECT_FALSE(TableOf(blank).hasMbr);
  const fs::path tiny = tmp / "tiny.img";
  MakeSparseFile(tiny, 100);
  EXPECT_FALSE(TableOf(tiny).hasMbr);
}

TEST(MbrPartitionTable, ForensicSamplesHoldOnePartitionAt2048) {
  for (const char* name : {"fs.vfat", "fs.ntfs"}) {
    const fs::path disk = SampleDisk(name);
    if (disk.empty()) GTEST_SKIP() << "forensic samples not installed";
    PartitionTable t = TableOf(disk);
    ASSERT_TRUE(t.hasMbr) << name;
    ASSERT_EQ(t.partitions.size(), 1u) << name;
    EXPECT_EQ(t.partitions[0].number, 1u);
    EXPECT_EQ(t.partitions[0].firstSector, 2048u);
    EXPECT_TRUE(t.partitions[0].insideDisk);
  }
}

}  // namespace
}  // namespace zarnix::platform
