#include <gtest/gtest.h>

#include <vector>

#include "platform/ondisk/FatLayout.h"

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
