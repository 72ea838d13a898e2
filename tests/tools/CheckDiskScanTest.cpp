// The NTFS surface scan: every cluster read through the block device, the
// unreadable ones listed exactly, even when they sit inside one large read
// or at the volume's end.
#include <gtest/gtest.h>

#include <set>

#include "platform/check/ClusterScan.h"

using namespace zarnix;

namespace {

// A volume whose bytes in the bad clusters cannot be read.
class PittedVolume final : public platform::BlockDevice {
 public:
  PittedVolume(std::uint64_t clusters, std::uint64_t clusterBytes, std::set<std::int64_t> bad)
      : size_(clusters * clusterBytes), clusterBytes_(clusterBytes), bad_(std::move(bad)) {}
  std::uint64_t SizeBytes() const override { return size_; }
  bool IsWritable() const override { return false; }
  platform::IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset + out.size() > size_) return EINVAL;
    for (std::int64_t c : bad_) {
      const std::uint64_t a = static_cast<std::uint64_t>(c) * clusterBytes_;
      if (a < offset + out.size() && a + clusterBytes_ > offset) return EIO;
    }
    return 0;
  }
  platform::IoStatus WriteAt(std::uint64_t, std::span<const std::uint8_t>) override { return EROFS; }
  platform::IoStatus Sync() override { return 0; }
  std::string Describe() const override { return "pitted"; }

 private:
  std::uint64_t size_;
  std::uint64_t clusterBytes_;
  std::set<std::int64_t> bad_;
};

TEST(CheckDiskScan, ExactlyTheUnreadableClustersAreListed) {
  struct Case {
    const char* name;
    std::int64_t clusters;
    std::uint64_t clusterBytes;
    std::set<std::int64_t> bad;
    std::int64_t claimed;  // what the boot sector says
  };
  const Case cases[] = {
      {"none", 1000, 4096, {}, 1000},
      {"first, inside one read, last", 1000, 4096, {0, 300, 301, 999}, 1000},
      {"clusters larger than a read", 20, 2 << 20, {3, 19}, 20},
      {"a boot sector claiming more than the device", 100, 4096, {99}, 5000},
  };
  for (const Case& c : cases) {
    PittedVolume v(static_cast<std::uint64_t>(c.clusters), c.clusterBytes, c.bad);
    int lastPercent = -1;
    const platform::check::ClusterScanResult r =
        platform::check::ScanClusters(v, c.clusterBytes, c.claimed, [&](int p) {
          EXPECT_GE(p, lastPercent) << c.name;
          lastPercent = p;
          return true;
        });
    EXPECT_EQ(std::set<std::int64_t>(r.unreadable.begin(), r.unreadable.end()), c.bad) << c.name;
    EXPECT_EQ(r.scanned, c.clusters) << c.name;
    EXPECT_EQ(lastPercent, 100) << c.name;
    EXPECT_FALSE(r.stopped);
  }
}

TEST(CheckDiskScan, AStopEndsTheScanAfterTheCurrentRead) {
  PittedVolume v(10000, 4096, {9000});
  int calls = 0;
  const auto r = platform::check::ScanClusters(v, 4096, 10000, [&](int) { return ++calls < 2; });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(calls, 2);
  EXPECT_LT(r.scanned, 10000);
  EXPECT_TRUE(r.unreadable.empty());
}

}  // namespace
