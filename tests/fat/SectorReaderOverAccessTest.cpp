/*
 * Checks that SectorReaderOverAccess serves byte ranges at any offset by reading the 4096-byte
 * sectors that cover them. The fake fills each byte with its absolute position modulo 251, so a
 * misplaced byte shows up as a wrong value. A range running past the 16-sector volume must fail.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fat/SectorReaderOverAccess.h"

using namespace zarnix::fat;

namespace {

// 4096-byte sectors over a pattern; counts the calls.
struct PatternAccess : SectorAccess {
  int calls = 0;
  std::uint32_t SectorBytes() const override { return 4096; }
  bool ReadSectors(std::uint32_t first, std::span<std::uint8_t> buffer, std::uint32_t count) override {
    ++calls;
    if (buffer.size() < std::size_t{count} * 4096) return false;
    for (std::size_t i = 0; i < std::size_t{count} * 4096; ++i) {
      buffer[i] = static_cast<std::uint8_t>((std::size_t{first} * 4096 + i) % 251);
    }
    return true;
  }
  bool WriteSectors(std::uint32_t, std::span<const std::uint8_t>, std::uint32_t, std::uint32_t) override {
    return false;
  }
  bool Flush() override { return true; }
};

}  // namespace

TEST(SectorReaderOverAccess, UnalignedRangesComeFromCoveringSectors) {
  PatternAccess access;
  SectorReaderOverAccess reader(access, 16 * 4096);
  struct Case { std::uint64_t offset; std::size_t size; };
  // Case{4000, 200} covers bytes 4000 to 4199, which straddle sectors 0 and 1; the last case ends
  // exactly at the volume's end.
  for (const Case c : {Case{0, 512}, Case{4096, 8192}, Case{4000, 200}, Case{65536 - 10, 10}}) {
    std::vector<std::uint8_t> out(c.size);
    ASSERT_EQ(reader.ReadBytes(c.offset, out), 0) << c.offset;
    for (std::size_t i = 0; i < c.size; ++i) ASSERT_EQ(out[i], (c.offset + i) % 251) << c.offset << "+" << i;
  }
  std::vector<std::uint8_t> past(20);
  EXPECT_NE(reader.ReadBytes(65536 - 10, past), 0) << "beyond the volume";
}
