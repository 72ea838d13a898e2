// The free runs read off a volume bitmap, word by word, against a reading
// of it one bit at a time: random bitmaps of every density, volumes that end
// inside a byte or a word, and bitmaps shorter than the volume.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "ntfs/SiblingLibrary.h"

namespace zarnix::ntfs {
namespace {

using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;

Runs BitByBit(const std::vector<std::uint8_t>& bitmap, std::int64_t clusters) {
  Runs out;
  const std::int64_t bits = std::min<std::int64_t>(clusters, static_cast<std::int64_t>(bitmap.size()) * 8);
  for (std::int64_t c = 0; c < bits;) {
    if ((bitmap[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1) {
      ++c;
      continue;
    }
    const std::int64_t start = c;
    while (c < bits && !((bitmap[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1)) ++c;
    out.emplace_back(start, c - start);
  }
  return out;
}

TEST(SetupFreeSegs, GivesTheRunsABitByBitReadingGives) {
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    const std::size_t bytes = std::uniform_int_distribution<std::size_t>(0, 300)(random);
    // From nearly all free to nearly all used, and long runs of each.
    const double used = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    const int runLength = std::uniform_int_distribution<int>(1, 200)(random);
    std::vector<std::uint8_t> bitmap(bytes, 0);
    bool set = false;
    for (std::size_t bit = 0; bit < bytes * 8; ++bit) {
      if (bit % static_cast<std::size_t>(runLength) == 0) set = std::bernoulli_distribution(used)(random);
      if (set) bitmap[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    const std::int64_t clusters =
        static_cast<std::int64_t>(bytes * 8) + std::uniform_int_distribution<std::int64_t>(-70, 10)(random);
    Runs got;
    SetupFreeSegs(bitmap, clusters, [&](std::int64_t start, std::int64_t length) { got.emplace_back(start, length); });
    ASSERT_EQ(got, BitByBit(bitmap, clusters)) << "round " << round << ", " << bytes << " bytes, " << clusters
                                               << " clusters";
  }
}

}  // namespace
}  // namespace zarnix::ntfs
