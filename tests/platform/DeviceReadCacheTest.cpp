// The read cache of a volume mounted for writing: what it returns is what
// the device holds, after writes through it (whole, partial, across blocks,
// failed) and at the device's end; repeated small reads are served from it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <numeric>
#include <vector>

#include "platform/ntctl/BarrierWriteBuffer.h"
#include "platform/ntctl/DeviceReadCache.h"

namespace zarnix::platform::ntctl {
namespace {

// Bytes in memory; counts the reads that reach it and can fail writes.
class CachedMemoryDevice final : public BlockDevice {
 public:
  explicit CachedMemoryDevice(std::size_t size) : bytes(size) {
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  }
  std::uint64_t SizeBytes() const override { return bytes.size(); }
  bool IsWritable() const override { return true; }
  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    ++reads;
    if (offset + out.size() > bytes.size()) return EINVAL;
    if (offset + out.size() > badFrom) return EIO;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return 0;
  }
  IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (offset + data.size() > bytes.size()) return EINVAL;
    // A failing write may leave part of its bytes behind.
    const std::size_t n = failWrites ? data.size() / 2 : data.size();
    std::copy_n(data.begin(), n, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return failWrites ? EIO : 0;
  }
  IoStatus Sync() override { return 0; }
  std::string Describe() const override { return "memory"; }

  std::vector<std::uint8_t> bytes;
  int reads = 0;
  bool failWrites = false;
  std::uint64_t badFrom = UINT64_MAX;  // reads reaching this byte fail
};

// A write through the cache, as the mount's device operations make it.
void Write(CachedMemoryDevice& device, DeviceReadCache& cache, std::uint64_t offset, const std::vector<std::uint8_t>& data) {
  const IoStatus st = device.WriteAt(offset, data);
  cache.Wrote(offset, data, st == 0);
}

std::vector<std::uint8_t> Read(CachedMemoryDevice& device, DeviceReadCache& cache, std::uint64_t offset, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  EXPECT_EQ(cache.Read(device, offset, out), 0);
  return out;
}

std::vector<std::uint8_t> Expected(const CachedMemoryDevice& device, std::uint64_t offset, std::size_t n) {
  return {device.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
          device.bytes.begin() + static_cast<std::ptrdiff_t>(offset + n)};
}

struct WriteCase {
  const char* name;
  std::uint64_t offset;
  std::size_t length;
  bool fails;
};

// Every block around a write is read (so cached) first; afterwards reads of
// every part of them must show what the device holds.
TEST(DeviceReadCache, ReadsShowWhatTheDeviceHoldsAfterEachWrite) {
  const WriteCase cases[] = {
      {"one record inside a block", 5 * 4096 + 1024, 1024, false},
      {"one byte", 3 * 4096 + 77, 1, false},
      {"across two blocks", 2 * 4096 - 100, 300, false},
      {"larger than a block", 4096 + 512, 3 * 4096, false},
      {"failed, half written", 4 * 4096 + 200, 1000, true},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    CachedMemoryDevice device(10 * 4096 + 1000);  // the last block is short
    DeviceReadCache cache;
    for (std::uint64_t b = 0; b <= 10; ++b) Read(device, cache, b * 4096, 16);
    std::vector<std::uint8_t> data(c.length);
    std::iota(data.begin(), data.end(), static_cast<std::uint8_t>(0xA0));
    device.failWrites = c.fails;
    Write(device, cache, c.offset, data);
    device.failWrites = false;
    for (std::uint64_t at = 0; at + 512 <= device.bytes.size(); at += 512) {
      ASSERT_EQ(Read(device, cache, at, 512), Expected(device, at, 512)) << "at " << at;
    }
    // Across the blocks the write touched, in one read.
    const std::uint64_t from = c.offset - c.offset % 4096;
    EXPECT_EQ(Read(device, cache, from, 8192), Expected(device, from, 8192));
  }
}

TEST(DeviceReadCache, RepeatedSmallReadsReachTheDeviceOnceAndTheEndIsServed) {
  // Longer than the largest cached read, so that a copy's read of all of
  // it is file data being copied.
  constexpr std::size_t kSize = 6 * 4096 + 600;
  static_assert(kSize > DeviceReadCache::kLargestCachedRead);
  CachedMemoryDevice device(kSize);
  DeviceReadCache cache;
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Read(device, cache, 4096 + 1024, 1024), Expected(device, 4096 + 1024, 1024));
    EXPECT_EQ(Read(device, cache, 4096 + 3000, 1), Expected(device, 4096 + 3000, 1));
  }
  EXPECT_EQ(device.reads, 1);
  // The short last block, up to the device's last byte (read ahead with the first).
  EXPECT_EQ(Read(device, cache, 6 * 4096 + 100, 500), Expected(device, 6 * 4096 + 100, 500));
  EXPECT_EQ(device.reads, 1);
  // File data being copied goes straight to the device each time.
  const int before = device.reads;
  Read(device, cache, 0, kSize);
  Read(device, cache, 0, kSize);
  EXPECT_EQ(device.reads, before + 2);
}

// Blocks that came with another block's read were never asked for; a write
// to one of them before its first read must still show in that read, and a
// failed write must drop it (the device may hold either bytes there).
TEST(DeviceReadCache, BlocksReadAheadFollowWritesMadeBeforeTheirFirstRead) {
  CachedMemoryDevice device(40 * 4096);
  DeviceReadCache cache;
  Read(device, cache, 0, 16);
  ASSERT_EQ(device.reads, 1);
  std::vector<std::uint8_t> data(600);
  std::iota(data.begin(), data.end(), static_cast<std::uint8_t>(0x40));
  Write(device, cache, 3 * 4096 + 100, data);
  device.failWrites = true;
  Write(device, cache, 7 * 4096 + 3900, data);  // across blocks 7 and 8, half of it written
  device.failWrites = false;
  for (std::uint64_t at = 0; at < 16 * 4096; at += 1024) {
    ASSERT_EQ(Read(device, cache, at, 1024), Expected(device, at, 1024)) << "at " << at;
  }
  // Blocks 7 and 8 were read again; the rest of the first 16 came in the first read.
  EXPECT_EQ(device.reads, 2);
}

// A block after the one asked for that cannot be read does not fail the
// read: the block asked for is read alone.
TEST(DeviceReadCache, AnUnreadableBlockAheadDoesNotFailTheReadOfAnother) {
  CachedMemoryDevice device(20 * 4096);
  device.badFrom = 5 * 4096;
  DeviceReadCache cache;
  EXPECT_EQ(Read(device, cache, 4096 + 10, 100), Expected(device, 4096 + 10, 100));
  EXPECT_EQ(Read(device, cache, 4096 + 10, 100), Expected(device, 4096 + 10, 100));
  std::vector<std::uint8_t> out(100);
  EXPECT_NE(cache.Read(device, 5 * 4096, out), 0);
}

// More blocks than the cache holds, read in an order that wraps around it
// many times, with writes changing blocks and failed writes dropping them
// in between: every read must show what the device holds, and repeats
// inside the window of blocks it can hold must not reach the device.
TEST(DeviceReadCache, EveryBlockIsFoundAgainWhileOldOnesArePushedOut) {
  constexpr std::uint64_t kBlocks = DeviceReadCache::kMaxBlocks + 5000;
  CachedMemoryDevice device(kBlocks * 4096);
  DeviceReadCache cache;
  std::uint64_t b = 0;
  std::vector<std::uint64_t> lastRounds;
  constexpr int kRounds = 3 * static_cast<int>(kBlocks);
  for (int round = 0; round < kRounds; ++round) {
    b = (b * 1103515245 + 12345) % kBlocks;
    if (round >= kRounds - 200) lastRounds.push_back(b);
    ASSERT_EQ(Read(device, cache, b * 4096, 32), Expected(device, b * 4096, 32)) << "round " << round;
    if (round % 13 == 0) {
      Write(device, cache, b * 4096 + 4, std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(round)));
    } else if (round % 97 == 1) {
      device.failWrites = true;
      Write(device, cache, b * 4096 + 8, std::vector<std::uint8_t>(16, 0xEE));
      device.failWrites = false;
    }
    ASSERT_EQ(Read(device, cache, b * 4096, 32), Expected(device, b * 4096, 32)) << "round " << round;
  }
  // The blocks of the last rounds (with what came ahead of them, far fewer
  // than the cache holds) are still found: reading them again reads nothing.
  const int before = device.reads;
  for (std::uint64_t block : lastRounds) {
    ASSERT_EQ(Read(device, cache, block * 4096, 32), Expected(device, block * 4096, 32));
  }
  EXPECT_EQ(device.reads, before);
}

// A mount's arrangement: writes held back for the next barrier show in the
// cache as they are made (in blocks it holds), are laid over whatever it
// loads later (blocks read ahead, reads past it), and are dropped from it
// where their write-out fails, so that reads see them until they are on
// the device and after.
TEST(DeviceReadCache, ReadsSeeHeldWritesBeforeAndAfterTheyReachTheDevice) {
  CachedMemoryDevice device(64 * 4096);
  BarrierWriteBuffer held;
  DeviceReadCache cache;
  cache.SetLoadHook([&](std::uint64_t offset, std::span<std::uint8_t> bytes) { held.Overlay(offset, bytes); });
  std::vector<std::uint8_t> model = device.bytes;
  auto hold = [&](std::uint64_t offset, std::size_t n, std::uint8_t value) {
    const std::vector<std::uint8_t> data(n, value);
    held.Write(offset, data);
    cache.Wrote(offset, data, true);
    std::copy(data.begin(), data.end(), model.begin() + static_cast<std::ptrdiff_t>(offset));
  };
  auto readsSeeModel = [&](const char* when) {
    SCOPED_TRACE(when);
    for (std::uint64_t at = 0; at < device.bytes.size(); at += 1024) {
      std::vector<std::uint8_t> out(1024);
      ASSERT_EQ(cache.Read(device, at, out), 0);
      ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin() + static_cast<std::ptrdiff_t>(at))) << "at " << at;
    }
    std::vector<std::uint8_t> large(20 * 4096);  // past the cache, as a copy reads
    ASSERT_EQ(cache.Read(device, 30 * 4096, large), 0);
    EXPECT_TRUE(std::equal(large.begin(), large.end(), model.begin() + 30 * 4096));
  };
  Read(device, cache, 0, 16);                // blocks 0-15 held by the cache
  hold(2 * 4096 + 100, 300, 0x11);           // inside a held block
  hold(40 * 4096 + 4000, 200, 0x22);         // across two blocks not loaded yet
  hold(35 * 4096, 100, 0x33);                // where only the read past the cache goes first
  const std::vector<std::uint8_t> untouched = device.bytes;
  readsSeeModel("held");
  EXPECT_EQ(device.bytes, untouched);

  device.failWrites = true;  // the first range's write leaves half of it, and stops the write-out
  EXPECT_NE(held.WriteOut(device, [&](std::uint64_t offset, std::span<const std::uint8_t> data, bool ok) {
    if (!ok) cache.Wrote(offset, data, false);
  }), 0);
  device.failWrites = false;
  readsSeeModel("after a failed write-out");

  ASSERT_EQ(held.WriteOut(device), 0);
  EXPECT_EQ(device.bytes, model);
  readsSeeModel("written out");
}

}  // namespace
}  // namespace zarnix::platform::ntctl
