// The FAT held in memory: the chain walks it keeps between calls and the
// changed sectors it writes out must never differ from what the table
// itself says. Checked against a table read afresh from the volume after
// every change, through a long run of random changes of every kind a file
// system makes (growing a chain at its end, cutting it, relinking its
// middle, freeing it, linking it into a loop or onto a free cluster).
#include <gtest/gtest.h>

#include <random>

#include "platform/FileBlockDevice.h"
#include "platform/files/fat/FatDriveFiles.h"
#include "platform/files/fat/FatGeometry.h"
#include "platform/files/fat/FatTable.h"
#include "tests/fat/FatImageFixture.h"

namespace zarnix::platform::files::fat {
namespace {

struct Volume {
  zarnix::testing::TempDir dir;
  std::filesystem::path image;
  std::unique_ptr<BlockDevice> device;
  FatGeometry geo;

  explicit Volume(int fatBits) {
    image = dir.path() / "v.img";
    zarnix::testing::FatImage img =
        zarnix::testing::FatImage::Create(image, {.fatBits = fatBits, .clusters = fatBits == 32 ? 66000u : 4000u,
                                                  .sectorsPerCluster = 1});
    img.AddFile("/A.BIN", std::string(60000, 'a'));
    int err = 0;
    device = FileBlockDevice::Open(image, true, {}, err);
    auto g = ReadFatGeometry(*device);
    EXPECT_TRUE(static_cast<bool>(g));
    if (g) geo = *g;
  }
};

// The chain as a table that has walked nothing yet sees it, with its status.
std::pair<FileStatus, std::vector<std::uint32_t>> FreshChain(BlockDevice& device, const FatGeometry& geo,
                                                               std::uint32_t first) {
  FatTable fresh;
  EXPECT_EQ(fresh.Load(device, geo), 0);
  std::vector<std::uint32_t> chain;
  const FileStatus st = fresh.Chain(first, chain);
  return {st, chain};
}

TEST(FatTable, KeptChainsAndWrittenSectorsAgreeWithTheTableThroughRandomChanges) {
  for (const int bits : {12, 16, 32}) {
    SCOPED_TRACE("FAT" + std::to_string(bits));
    Volume v(bits);
    FatTable table;
    ASSERT_EQ(table.Load(*v.device, v.geo), 0);
    // A.BIN's chain starts at the first used data cluster.
    std::uint32_t first = 2;
    while (first <= v.geo.LastCluster() && table.Get(first) == 0) ++first;
    ASSERT_LE(first, v.geo.LastCluster());

    std::mt19937 random(bits);
    const auto anyCluster = [&] {
      return std::uniform_int_distribution<std::uint32_t>(2, std::min<std::uint32_t>(v.geo.LastCluster(), 300))(random);
    };
    int walksServedFromTheEnd = 0;
    for (int step = 0; step < 1500; ++step) {
      std::vector<std::uint32_t> chain;
      const FileStatus st = table.Chain(first, chain);
      const auto [freshStatus, freshChain] = FreshChain(*v.device, v.geo, first);
      ASSERT_EQ(st, freshStatus) << "step " << step;
      if (st == 0) {
        ASSERT_EQ(chain, freshChain) << "step " << step;
      }
      const std::uint32_t last = st == 0 && !chain.empty() ? chain.back() : 0;
      switch (std::uniform_int_distribution<int>(0, 6)(random)) {
        case 0:
        case 1: {
          // Grow at the end by a free cluster (claimed first, then linked).
          if (last == 0) break;
          const std::uint32_t c = anyCluster();
          if (table.Get(c) != 0) break;
          table.Set(c, table.EndMark());
          table.Set(last, c);
          // A chain this long is kept: its next walk goes on from its end.
          if (chain.size() >= 64) ++walksServedFromTheEnd;
          break;
        }
        case 2:
          // Any entry given any link: a cut, a relink, a loop, a dangling link.
          table.Set(anyCluster(), anyCluster());
          break;
        case 3:
          table.Set(anyCluster(), table.EndMark());
          break;
        case 4:
          table.Set(anyCluster(), 0);
          break;
        default:
          // A long chain again from the start (the table keeps only long
          // ones), over whatever the clusters held.
          for (std::uint32_t c = first; c < first + 150; ++c) table.Set(c, c + 1 < first + 150 ? c + 1 : table.EndMark());
          break;
      }
      // Every change reaches the volume by the sectors marked changed.
      ASSERT_EQ(table.Flush(*v.device), 0);
      ASSERT_FALSE(table.Dirty());
      bool same = false;
      ASSERT_EQ(table.Matches(*v.device, same), 0);
      ASSERT_TRUE(same) << "step " << step << ": a changed sector was not written";
    }
    EXPECT_GT(walksServedFromTheEnd, 20);
  }
}

// Growth of a file is looked for after the file's end on the NT family's
// file system, at the volume's next-free hint on the 9x family's.
TEST(FatDriveGrowth, AFileGrowsAfterItsEndOnlyWhereTheServiceIsToldSo) {
  struct Case {
    bool growAfterFileEnd;
    bool grownAfterItsEnd;
  };
  for (const Case k : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(k.growAfterFileEnd ? "after the file's end" : "at the next-free hint");
    Volume v(16);
    FatDriveOptions options;
    options.growAfterFileEnd = k.growAfterFileEnd;
    auto opened = OpenFatDrive(*v.device, options);
    ASSERT_TRUE(static_cast<bool>(opened));
    std::unique_ptr<DriveFiles> owned = opened.release_value();
    DriveFiles& drive = *owned;
    std::vector<std::uint32_t> freeBefore;
    {
      FatTable before;
      ASSERT_EQ(before.Load(*v.device, v.geo), 0);
      for (std::uint32_t c = 2; c <= v.geo.LastCluster(); ++c) {
        if (before.Get(c) == 0) freeBefore.push_back(c);
      }
    }
    const std::vector<std::uint8_t> cluster(v.geo.bytesPerCluster, 0x41);
    // G takes one cluster, H the next; H goes, so the cluster after G's is
    // free while the next-free hint stands past it.
    ASSERT_EQ(drive.Create("/G.BIN", false), 0);
    ASSERT_EQ(drive.Write("/G.BIN", 0, cluster), 0);
    ASSERT_EQ(drive.Create("/H.BIN", false), 0);
    ASSERT_EQ(drive.Write("/H.BIN", 0, cluster), 0);
    ASSERT_EQ(drive.Delete("/H.BIN"), 0);
    ASSERT_EQ(drive.Write("/G.BIN", v.geo.bytesPerCluster, cluster), 0);
    owned.reset();

    // G's chain: the two clusters used now that were free before.
    FatTable table;
    ASSERT_EQ(table.Load(*v.device, v.geo), 0);
    std::vector<std::uint32_t> chain;
    for (const std::uint32_t c : freeBefore) {
      if (table.Get(c) != 0 && table.Chain(c, chain) == 0 && chain.size() == 2) break;
      chain.clear();
    }
    ASSERT_EQ(chain.size(), 2u);
    const std::uint32_t g = chain[0];
    EXPECT_EQ(chain[1] == g + 1, k.grownAfterItsEnd) << "G's second cluster: " << chain[1];
  }
}

}  // namespace
}  // namespace zarnix::platform::files::fat
