// Writes held back for the next barrier: every read sees them laid over the
// device, wherever it falls against them, until they are written out.
#include <gtest/gtest.h>

#include <cerrno>
#include <numeric>

#include "platform/ntctl/HeldWritesDevice.h"

namespace zarnix::platform::ntctl {
namespace {

// Bytes in memory; writes from the n-th on can be made to fail.
class HeldMemoryDevice final : public BlockDevice {
 public:
  explicit HeldMemoryDevice(std::size_t size) : bytes(size) { std::iota(bytes.begin(), bytes.end(), std::uint8_t{0}); }
  std::uint64_t SizeBytes() const override { return bytes.size(); }
  bool IsWritable() const override { return true; }
  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset + out.size() > bytes.size()) return EINVAL;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return 0;
  }
  IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (offset + data.size() > bytes.size()) return EINVAL;
    if (writesLeft == 0) return EIO;
    --writesLeft;
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return 0;
  }
  IoStatus Sync() override { return 0; }
  std::string Describe() const override { return "memory"; }

  std::vector<std::uint8_t> bytes;
  int writesLeft = 1 << 30;
};

struct HeldWrite {
  std::uint64_t Offset;
  std::size_t Length;
  std::uint8_t Fill;
};

// Held apart from each other, the third overlapping the first: the later
// write wins where they meet.
const std::vector<HeldWrite> kHeld = {{100, 10, 0xA1}, {5000, 32, 0xB2}, {105, 20, 0xC3}};

std::vector<std::uint8_t> Read(BlockDevice& d, std::uint64_t offset, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  EXPECT_EQ(d.ReadAt(offset, out), 0);
  return out;
}

TEST(HeldWritesDevice, ReadsSeeHeldWritesWhereverTheyFallUntilWrittenOut) {
  HeldMemoryDevice inner(8192);
  const std::vector<std::uint8_t> before = inner.bytes;
  std::vector<std::uint8_t> model = before;
  HeldWritesDevice held(inner);
  held.SetHolding(true);
  for (const HeldWrite& w : kHeld) {
    const std::vector<std::uint8_t> data(w.Length, w.Fill);
    ASSERT_EQ(held.WriteAt(w.Offset, data), 0);
    std::fill_n(model.begin() + static_cast<std::ptrdiff_t>(w.Offset), w.Length, w.Fill);
  }
  held.SetHolding(false);
  ASSERT_EQ(inner.bytes, before) << "nothing reaches the device before the release";

  // Before, across the start of, inside, between and past the held writes,
  // and one read covering all of them.
  const std::vector<std::pair<std::uint64_t, std::size_t>> reads = {
      {0, 100}, {90, 20}, {102, 3}, {110, 40}, {200, 4000}, {4990, 20}, {5031, 10}, {5032, 100}, {0, 8192}};
  for (const auto& [offset, n] : reads) {
    SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(n));
    EXPECT_EQ(Read(held, offset, n), std::vector<std::uint8_t>(model.begin() + static_cast<std::ptrdiff_t>(offset),
                                                               model.begin() + static_cast<std::ptrdiff_t>(offset + n)));
  }

  // A release that fails after the first write leaves the rest held and
  // still seen.
  inner.writesLeft = 1;
  EXPECT_EQ(held.Release(), EIO);
  EXPECT_TRUE(held.HasHeld());
  EXPECT_EQ(Read(held, 0, 8192), model);
  inner.writesLeft = 1 << 30;
  ASSERT_EQ(held.Release(), 0);
  EXPECT_FALSE(held.HasHeld());
  EXPECT_EQ(inner.bytes, model);

  // After the release, a new held write elsewhere; the old places read as
  // the device holds them.
  held.SetHolding(true);
  ASSERT_EQ(held.WriteAt(3000, std::vector<std::uint8_t>(4, 0xD4)), 0);
  held.SetHolding(false);
  inner.bytes[100] = 0x11;
  model[100] = 0x11;
  std::fill_n(model.begin() + 3000, 4, std::uint8_t{0xD4});
  EXPECT_EQ(Read(held, 0, 8192), model);
}

}  // namespace
}  // namespace zarnix::platform::ntctl
