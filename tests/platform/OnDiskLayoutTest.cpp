#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/ondisk/FatBootSector.h"
#include "platform/ondisk/FatLayout.h"
#include "platform/ondisk/FatShortEntry.h"
#include "platform/ondisk/FieldCursor.h"

using namespace zarnix::ondisk;

TEST(LittleEndianFields, RoundTripAndShortBuffer) {
  std::vector<std::uint8_t> sector(512, 0);
  fat::boot::BytesPerSector::Set(sector, 4096);
  fat::boot::fat32::RootCluster::Set(sector, 0x0A0B0C0Du);
  EXPECT_EQ(sector[11], 0x00);
  EXPECT_EQ(sector[12], 0x10);
  EXPECT_EQ(sector[44], 0x0D);
  EXPECT_EQ(fat::boot::BytesPerSector::Get(sector), 4096);
  EXPECT_EQ(fat::boot::fat32::RootCluster::Get(sector), 0x0A0B0C0Du);
  // A buffer shorter than the field never reads past its end.
  std::vector<std::uint8_t> shortBuf(12, 0xFF);
  EXPECT_EQ(fat::boot::fat32::RootCluster::Get(shortBuf), 0u);
}

TEST(FatWidthRule, BoundariesFollowThePublishedRule) {
  struct Case { std::uint32_t clusters; fat::FatWidth width; };
  const Case cases[] = {
      {1, fat::FatWidth::Fat12},     {4084, fat::FatWidth::Fat12},
      {4085, fat::FatWidth::Fat16},  {65524, fat::FatWidth::Fat16},
      {65525, fat::FatWidth::Fat32}, {0x0FFFFFF5, fat::FatWidth::Fat32},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fat::FatWidthForClusterCount(c.clusters), c.width) << c.clusters;
  }
}

TEST(FieldCursor, TheFirstShortReadSticksAndNamesItsOffset) {
  std::vector<std::uint8_t> head(40, 0);
  fat::boot::BytesPerSector::Set(head, 512);
  fat::boot::TotalSectors32::Set(head, 0x01020304u);
  FieldCursor c(head, "boot sector", 1024);
  EXPECT_EQ(c.Get<fat::boot::BytesPerSector>(), 512);
  EXPECT_EQ(c.Get<fat::boot::TotalSectors32>(), 0x01020304u);
  EXPECT_TRUE(c.ok());
  EXPECT_EQ(c.Load<std::uint16_t>(39), 0);  // one byte of two is there
  ASSERT_FALSE(c.ok());
  const std::string first = "boot sector: short read of 2 bytes at offset 1063 (it ends at 1064)";
  EXPECT_EQ(c.Status().error().message, first);
  // Later reads, even of fields that are there, answer 0 and keep the first error.
  EXPECT_EQ(c.Get<fat::boot::BytesPerSector>(), 0);
  EXPECT_EQ(c.GetBytes<fat::boot::OemName>(), (std::array<std::uint8_t, 8>{}));
  EXPECT_EQ(c.Get<fat::boot::Signature>(), 0);
  EXPECT_EQ(c.Status().error().message, first);
}

TEST(FieldCursor, AShortBootSectorIsRefusedForItsLengthNotForAZeroField) {
  std::vector<std::uint8_t> head(100, 0);
  fat::boot::BytesPerSector::Set(head, 512);
  auto g = fat::ParseFatBootSector(head, 1u << 20);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().message, "boot sector: short read of 2 bytes at offset 510 (it ends at 100)");
}

TEST(FatShortEntry, TheHighClusterWordCountsOnlyOnFat32AndAShortEntryIsAnError) {
  std::vector<std::uint8_t> e(fat::dirent::kSize, 0);
  fat::dirent::Name::Set(e, std::vector<std::uint8_t>{'R', 'E', 'A', 'D', 'M', 'E', ' ', ' ', 'T', 'X', 'T'});
  fat::dirent::Attributes::Set(e, fat::dirent::kAttrArchive);
  fat::dirent::FirstClusterHigh::Set(e, 0x0001);
  fat::dirent::FirstClusterLow::Set(e, 0x2345);
  fat::dirent::FileSize::Set(e, 70000);
  struct Case { fat::FatWidth width; std::uint32_t firstCluster; };
  for (const Case c : {Case{fat::FatWidth::Fat12, 0x2345}, Case{fat::FatWidth::Fat16, 0x2345},
                       Case{fat::FatWidth::Fat32, 0x12345}}) {
    auto r = fat::ReadShortEntry(e, c.width, 0);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->firstCluster, c.firstCluster) << static_cast<int>(c.width);
    EXPECT_EQ(r->fileSize, 70000u);
    EXPECT_EQ(r->attributes, fat::dirent::kAttrArchive);
    EXPECT_EQ(r->name[0], 'R');
  }
  auto cut = fat::ReadShortEntry(std::span(e).first(30), fat::FatWidth::Fat32, 4096);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message, "folder entry: short read of 4 bytes at offset 4124 (it ends at 4126)");
}
