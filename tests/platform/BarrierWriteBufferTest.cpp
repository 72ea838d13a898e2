// Writes held until the next barrier: reads see them at once, the device
// only once they are written out, and then holds exactly what writing
// each of them in turn would have left, in fewer writes.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform/ntctl/BarrierWriteBuffer.h"

namespace zarnix::platform::ntctl {
namespace {

// Bytes in memory; keeps each write and can fail the n-th one.
class BarrierMemoryDevice final : public BlockDevice {
 public:
  explicit BarrierMemoryDevice(std::size_t size) : bytes(size) {
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  std::uint64_t SizeBytes() const override { return bytes.size(); }
  bool IsWritable() const override { return true; }
  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return 0;
  }
  IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (failAt == writes.size()) return EIO;
    writes.push_back(offset);
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return 0;
  }
  IoStatus Sync() override { return 0; }
  std::string Describe() const override { return "memory"; }

  std::vector<std::uint8_t> bytes;
  std::vector<std::uint64_t> writes;  // offsets, in the order written
  std::size_t failAt = SIZE_MAX;
};

struct BarrierHeldWrite {
  std::uint64_t Offset;
  std::size_t Length;
};

struct BufferCase {
  const char* Name;
  std::vector<BarrierHeldWrite> Writes;
  std::vector<std::uint64_t> WrittenOut;  // offsets of the device writes, in order
};

class BarrierWriteBufferCases : public ::testing::TestWithParam<BufferCase> {};

TEST_P(BarrierWriteBufferCases, ReadsSeeEveryWriteAndTheDeviceGetsTheMergedRanges) {
  const BufferCase& c = GetParam();
  BarrierMemoryDevice device(16384);
  std::vector<std::uint8_t> model = device.bytes;
  const std::vector<std::uint8_t> untouched = device.bytes;
  BarrierWriteBuffer buffer;
  std::uint8_t fill = 1;
  for (const BarrierHeldWrite& w : c.Writes) {
    const std::vector<std::uint8_t> data(w.Length, fill++);
    buffer.Write(w.Offset, data);
    std::copy(data.begin(), data.end(), model.begin() + static_cast<std::ptrdiff_t>(w.Offset));
    // Every byte read back as the writes so far left it, from reads that
    // start and end anywhere around the held ranges.
    for (std::uint64_t from : {std::uint64_t{0}, w.Offset, w.Offset + w.Length / 2, std::uint64_t{4095}}) {
      std::vector<std::uint8_t> out(device.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                    device.bytes.begin() + static_cast<std::ptrdiff_t>(from + 3000));
      buffer.Overlay(from, out);
      ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin() + static_cast<std::ptrdiff_t>(from)))
          << "read at " << from << " after the write at " << w.Offset;
    }
  }
  EXPECT_EQ(device.bytes, untouched) << "nothing reaches the device before the write-out";
  ASSERT_EQ(buffer.WriteOut(device), 0);
  EXPECT_TRUE(buffer.Empty());
  EXPECT_EQ(device.bytes, model);
  EXPECT_EQ(device.writes, c.WrittenOut);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, BarrierWriteBufferCases,
    ::testing::Values(
        BufferCase{"Apart", {{4000, 100}, {100, 50}}, {4000, 100}},
        BufferCase{"OneAfterAnother", {{100, 50}, {150, 50}, {200, 4096}}, {100}},
        BufferCase{"OneBeforeAnother", {{300, 50}, {200, 100}}, {200}},
        BufferCase{"OverwrittenInside", {{100, 1000}, {400, 10}, {100, 1}}, {100}},
        // The merged range goes out where its earliest write stood.
        BufferCase{"CoveringSeveral", {{500, 10}, {3000, 10}, {100, 5}, {400, 3000}}, {400, 100}},
        BufferCase{"BridgingTwo", {{100, 100}, {300, 100}, {150, 200}}, {100}},
        BufferCase{"LaterRangesOnlyAfterEarlierOnes", {{6000, 8}, {50, 8}, {6008, 8}, {58, 8}}, {6000, 50}}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

TEST(BarrierWriteBuffer, AFailedWriteOutKeepsWhatWasNotWrittenVisible) {
  BarrierMemoryDevice device(8192);
  BarrierWriteBuffer buffer;
  const std::vector<std::uint8_t> a(64, 0xAA), b(64, 0xBB);
  buffer.Write(1000, a);
  buffer.Write(5000, b);
  device.failAt = 1;  // the second range's write fails
  std::vector<std::pair<std::uint64_t, bool>> heard;
  EXPECT_EQ(buffer.WriteOut(device, [&](std::uint64_t at, std::span<const std::uint8_t>, bool ok) {
    heard.push_back({at, ok});
  }), EIO);
  EXPECT_EQ(heard, (std::vector<std::pair<std::uint64_t, bool>>{{1000, true}, {5000, false}}));
  EXPECT_FALSE(buffer.Empty());
  std::vector<std::uint8_t> out(64);
  buffer.Overlay(5000, out);
  EXPECT_EQ(out, b);
  device.failAt = SIZE_MAX;
  ASSERT_EQ(buffer.WriteOut(device), 0);
  EXPECT_TRUE(std::equal(b.begin(), b.end(), device.bytes.begin() + 5000));
  EXPECT_EQ(device.writes, (std::vector<std::uint64_t>{1000, 5000}));
}

TEST(BarrierWriteBuffer, IsFullPastItsBound) {
  BarrierWriteBuffer buffer;
  const std::vector<std::uint8_t> chunk(1 << 20, 1);
  std::uint64_t at = 0;
  for (; at < BarrierWriteBuffer::kMaxHeldBytes; at += chunk.size()) {
    buffer.Write(at, chunk);
    EXPECT_FALSE(buffer.Full());
  }
  buffer.Write(at, chunk);
  EXPECT_TRUE(buffer.Full());
}

// The store is kept from one write-out to the next: what a later group
// holds must show only its own bytes, a copy read straight into held room
// reaches the device, and an emptied buffer is not full any more.
TEST(BarrierWriteBuffer, AWriteOutLeavesNothingOfTheLastGroupVisible) {
  BarrierMemoryDevice device(1 << 22);
  BarrierWriteBuffer buffer;
  // Overlapping writes: the store fills with bytes later ones replaced.
  const std::vector<std::uint8_t> big(1 << 20, 0x11);
  for (std::uint64_t at = 0; !buffer.Full(); at += 4096 * 37) buffer.Write(at % (1 << 21), big);
  ASSERT_EQ(buffer.WriteOut(device), 0);
  EXPECT_FALSE(buffer.Full());
  const std::vector<std::uint8_t> afterFirst = device.bytes;

  const std::span<std::uint8_t> room = buffer.Hold(3000000, 5000);
  std::fill(room.begin(), room.end(), std::uint8_t{0x22});
  buffer.Write(3002000, std::vector<std::uint8_t>(10, 0x33));
  // Where the first group wrote, only the device's bytes show.
  std::vector<std::uint8_t> out(8192);
  for (std::uint64_t at : {std::uint64_t{0}, std::uint64_t{100000}, std::uint64_t{2990000}}) {
    std::copy_n(device.bytes.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
    buffer.Overlay(at, out);
    std::vector<std::uint8_t> model(out.size());
    std::copy_n(afterFirst.begin() + static_cast<std::ptrdiff_t>(at), out.size(), model.begin());
    for (std::uint64_t i = 0; i < out.size(); ++i) {
      const std::uint64_t b = at + i;
      if (b >= 3000000 && b < 3005000) model[i] = (b >= 3002000 && b < 3002010) ? 0x33 : 0x22;
    }
    ASSERT_EQ(out, model) << "read at " << at;
  }
  device.writes.clear();
  ASSERT_EQ(buffer.WriteOut(device), 0);
  EXPECT_EQ(device.writes, (std::vector<std::uint64_t>{3000000}));
  EXPECT_EQ(device.bytes[3000000], 0x22);
  EXPECT_EQ(device.bytes[3002005], 0x33);
  EXPECT_EQ(device.bytes[3004999], 0x22);
  EXPECT_EQ(device.bytes[3005000], afterFirst[3005000]);
}

}  // namespace
}  // namespace zarnix::platform::ntctl
