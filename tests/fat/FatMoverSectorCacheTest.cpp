#include <gtest/gtest.h>

#include <vector>

#include "fat/FatMoverSectorCache.h"

using zarnix::fat::SectorCopies;

namespace {

constexpr std::uint32_t kSector = 512;

std::vector<std::uint8_t> Filled(std::uint8_t value, std::uint32_t sectors = 1) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(sectors) * kSector, value);
}

// The byte a kept sector reads back as, or -1 when it is not kept.
int Kept(const SectorCopies& copies, std::uint32_t sector) {
  std::vector<std::uint8_t> out(kSector, 0xEE);
  return copies.Find(sector, out) ? out[0] : -1;
}

}  // namespace

// A write over a stretch of sectors brings every kept copy inside it up to
// date, each from its own place in the written data, and leaves kept
// copies just outside it alone; a forgotten stretch reads as not kept.
TEST(SectorCopies, WritesUpdateExactlyTheKeptSectorsTheyCover) {
  SectorCopies copies;
  for (std::uint32_t s : {9u, 10u, 12u, 14u, 15u}) copies.Keep(s, Filled(static_cast<std::uint8_t>(s)));
  std::vector<std::uint8_t> data;
  for (std::uint8_t v : {100, 101, 102, 103, 104}) {
    const auto one = Filled(v);
    data.insert(data.end(), one.begin(), one.end());
  }
  copies.Wrote(10, data, 5, kSector);  // sectors 10 .. 14
  EXPECT_EQ(Kept(copies, 9), 9);
  EXPECT_EQ(Kept(copies, 10), 100);
  EXPECT_EQ(Kept(copies, 11), -1) << "a write keeps nothing new";
  EXPECT_EQ(Kept(copies, 12), 102);
  EXPECT_EQ(Kept(copies, 14), 104);
  EXPECT_EQ(Kept(copies, 15), 15);

  copies.Forget(12, 3);  // 12 .. 14
  EXPECT_EQ(Kept(copies, 10), 100);
  EXPECT_EQ(Kept(copies, 12), -1);
  EXPECT_EQ(Kept(copies, 14), -1);
  EXPECT_EQ(Kept(copies, 15), 15);

  // A kept copy of another size is never handed out, and a write that
  // cannot refresh it drops it.
  copies.Keep(20, Filled(20, 2));
  std::vector<std::uint8_t> out(kSector);
  EXPECT_FALSE(copies.Find(20, out));
  EXPECT_EQ(copies.Count(), 4u);
  copies.Wrote(20, Filled(7), 1, kSector);
  EXPECT_EQ(copies.Count(), 3u) << "the copy of another size is dropped";
}

// Past its bound the set starts over rather than growing.
TEST(SectorCopies, StartsOverWhenFull) {
  SectorCopies copies(3 * kSector);
  for (std::uint32_t s = 0; s < 3; ++s) copies.Keep(s, Filled(static_cast<std::uint8_t>(s)));
  copies.Keep(1, Filled(11));  // replacing one needs no room
  EXPECT_EQ(copies.Count(), 3u);
  EXPECT_EQ(Kept(copies, 1), 11);
  copies.Keep(3, Filled(3));
  EXPECT_EQ(copies.Count(), 1u);
  EXPECT_EQ(Kept(copies, 0), -1);
  EXPECT_EQ(Kept(copies, 3), 3);
}
