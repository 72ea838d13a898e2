// Chaining free clusters straight into a root-folder file (Windows 9x,
// virtual memory setup), on images made by mkfs.fat and mtools and judged
// by fsck.fat and sleuthkit.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/FreeSegments.h"
#include "engine/IndexCast.h"
#include "fat/FatChainFree.h"
#include "fat/FatMover.h"
#include "fat/FatMoverDeviceAccess.h"
#include "platform/FileBlockDevice.h"
#include "tests/fat/DefragHarness.h"
#include "tests/fat/DefragTestSupport.h"
#include "tests/support/RecordingDevice.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

using zarnix::engine::AsIndex;

struct ChainRig {
  FatFixture fx;
  std::unique_ptr<platform::FileBlockDevice> dev;
  std::unique_ptr<DefragRun> analysis;
  engine::EngineState* s = nullptr;
  std::unique_ptr<fat::DeviceSectorAccess> io;
  std::unique_ptr<fat::FatMover> mover;

  // A FAT16 volume with one file and the empty "PAGEFILE.NEW", analysed.
  bool Make(const std::string& name) {
    fx.dir = ScratchDir(name);
    std::mt19937 rng(3);
    if (!fx.Make(16, 8000, 1) || !fx.Put("::/DATA.BIN", FatFixture::Random(rng, 40000)) ||
        !fx.Put("::/PAGEFILE.NEW", {})) {
      return false;
    }
    int err = 0;
    dev = platform::FileBlockDevice::Open(fx.image, true, platform::FileRange{}, err);
    if (!dev) return false;
    analysis = RunPass(*dev, {.defragment = false});
    s = &analysis->state;
    return !s->Errors.ErrorOccurred;
  }
  // The mover, once the test has put the volume as it wants it.
  bool Begin() {
    io = std::make_unique<fat::DeviceSectorAccess>(*dev, s->Errors, 512);
    mover = std::make_unique<fat::FatMover>(*s, *io);
    return mover->Begin();
  }

  // Both FAT copies as they are on disk.
  std::vector<std::uint8_t> FatBytes() {
    std::vector<std::uint8_t> out(AsIndex(static_cast<std::int64_t>(s->FatSectors) * 2 * 512));
    EXPECT_EQ(dev->ReadAt(static_cast<std::uint64_t>(s->ReservedSectors) * 512, out), 0);
    return out;
  }

  // Marks a cluster end-of-chain in both FAT copies on disk and in the
  // table, as another program's one-cluster file would.
  void TakeCluster(std::int32_t c) {
    for (int copy = 0; copy < 2; ++copy) {
      const std::uint64_t off =
          (static_cast<std::uint64_t>(s->ReservedSectors) + static_cast<std::uint64_t>(copy) * s->FatSectors) * 512 +
          static_cast<std::uint64_t>(c) * 2;
      const std::uint8_t eoc[2] = {0xFF, 0xFF};
      ASSERT_EQ(dev->WriteAt(off, eoc), 0);
    }
    s->FatTable[AsIndex(c)] = 0x0FFFFFFF;
  }

  // PAGEFILE.NEW's sectors as istat lists them.
  std::vector<std::int64_t> NewFileSectors() {
    const std::string q = Quote(fx.image.string());
    const std::string fls = RunForResult("fls " + q).output;
    const auto at = fls.find("PAGEFILE.NEW");
    if (at == std::string::npos) return {};
    const auto lineStart = fls.rfind('\n', at);
    std::istringstream head(fls.substr(lineStart == std::string::npos ? 0 : lineStart + 1));
    std::string type, address;
    head >> type >> address;
    std::istringstream in(RunForResult("istat " + q + " " + address.substr(0, address.find(':'))).output);
    std::vector<std::int64_t> sectors;
    std::string line;
    bool on = false;
    while (std::getline(in, line)) {
      if (line.rfind("Sectors:", 0) == 0) {
        on = true;
        continue;
      }
      std::istringstream ls(line);
      std::int64_t v = 0;
      while (on && ls >> v) sectors.push_back(v);
    }
    return sectors;
  }

  std::int64_t SectorOf(std::int32_t cluster) const {
    return s->FirstDataSector + static_cast<std::int64_t>(cluster - 2) * s->SectorsPerCluster;
  }
};

// Three free runs apart from each other, inside the last free segment.
fat::ClusterRuns ThreeRuns(const engine::EngineState& s) {
  const std::int32_t k = s.FreeLast;
  const std::int32_t a = s.FreeStart[AsIndex(k)] + 10;
  return {{a, 8}, {a + 20, 5}, {a + 40, 12}};
}

}  // namespace

TEST(ChainFreeRuns, GivesTheFileEveryClusterOfTheRunsInOrder) {
  ChainRig rig;
  ASSERT_TRUE(rig.Make("chain-ok")) << rig.fx.lastError;
  ASSERT_TRUE(rig.Begin());
  const fat::ClusterRuns runs = ThreeRuns(*rig.s);
  std::int32_t first = 0;
  EXPECT_EQ(fat::ChainFreeRuns(*rig.s, *rig.mover, "PAGEFILE.NEW", runs, first), 25);
  EXPECT_EQ(first, runs.front().first);
  EXPECT_FALSE(rig.s->Errors.ErrorOccurred) << rig.s->Errors.ErrorText;
  std::vector<std::int64_t> want;
  for (const auto& [a, n] : runs) {
    for (std::int32_t c = a; c < a + n; ++c) want.push_back(rig.SectorOf(c));
  }
  EXPECT_EQ(rig.NewFileSectors(), want);
  // The free-space list follows the table.
  for (const auto& [a, n] : runs) EXPECT_FALSE(engine::IsRangeFree(*rig.s, a, a + n - 1));
  const FsckVerdict check = CheckImage(rig.fx.image);
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_EQ(rig.fx.ChangedFiles(rig.fx.image), std::vector<std::string>{"::/PAGEFILE.NEW"});
}

// The chain is on the disk before the root entry names it: a crash in
// between leaves lost clusters, never an entry whose clusters the FAT calls
// free (which another program could then take, and a later delete of the
// entry would free from under it).
TEST(ChainFreeRuns, TheChainIsDurableBeforeTheEntryNamesIt) {
  ChainRig rig;
  ASSERT_TRUE(rig.Make("chain-order")) << rig.fx.lastError;
  zarnix::testing::RecordingDevice recorder(*rig.dev);
  rig.io = std::make_unique<fat::DeviceSectorAccess>(recorder, rig.s->Errors, 512);
  rig.mover = std::make_unique<fat::FatMover>(*rig.s, *rig.io);
  ASSERT_TRUE(rig.mover->Begin());
  std::int32_t first = 0;
  ASSERT_EQ(fat::ChainFreeRuns(*rig.s, *rig.mover, "PAGEFILE.NEW", ThreeRuns(*rig.s), first), 25);

  const engine::EngineState& s = *rig.s;
  const std::uint64_t fatStart = static_cast<std::uint64_t>(s.ReservedSectors) * 512;
  const std::uint64_t fatEnd = fatStart + static_cast<std::uint64_t>(s.FatSectors) * s.FatCount * 512;
  const std::uint64_t rootStart = static_cast<std::uint64_t>(s.RootDirSector) * 512;
  const std::uint64_t rootEnd = rootStart + static_cast<std::uint64_t>(s.RootEntryCount) * 32;
  std::size_t lastFatWrite = 0;  // writes up to and including the last FAT write
  std::size_t entryWrite = 0;    // writes up to and including the root entry's
  for (std::size_t i = 0; i < recorder.writes.size() && entryWrite == 0; ++i) {
    const std::uint64_t at = recorder.writes[i].offset;
    if (at >= fatStart && at < fatEnd) lastFatWrite = i + 1;
    if (at >= rootStart && at < rootEnd) entryWrite = i + 1;
  }
  ASSERT_GT(lastFatWrite, 0u);
  ASSERT_GT(entryWrite, lastFatWrite);
  EXPECT_TRUE(std::any_of(recorder.syncsAfter.begin(), recorder.syncsAfter.end(),
                          [&](std::size_t n) { return n >= lastFatWrite && n < entryWrite; }))
      << "no barrier between the chain's last FAT write and the entry naming it";
}

// A failure after some runs were chained frees those runs again, on disk
// and in the table, and never the cluster another program took: the FAT
// ends exactly as it was before the call.
TEST(ChainFreeRuns, FailingPartWayFreesWhatItChainedAndNothingElse) {
  struct Case {
    const char* name;
    int takenRun;  // index of the run one of whose clusters is taken; -1: none
    const char* fileName;
    const char* errorText;  // "" for a quiet end
  };
  const Case cases[] = {
      {"a lower run taken meanwhile", 0, "PAGEFILE.NEW", "FFS1"},
      {"the highest run taken meanwhile", 2, "PAGEFILE.NEW", ""},
      {"no such file in the root", -1, "NOFILE.NEW", "FFS2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChainRig rig;
    ASSERT_TRUE(rig.Make(std::string("chain-fail-") + std::to_string(&c - cases))) << rig.fx.lastError;
    const fat::ClusterRuns runs = ThreeRuns(*rig.s);
    std::int32_t taken = 0;
    if (c.takenRun >= 0) {
      taken = runs[AsIndex(c.takenRun)].first + 3;
      rig.TakeCluster(taken);
    }
    ASSERT_TRUE(rig.Begin());
    const std::vector<std::uint8_t> before = rig.FatBytes();
    const std::vector<std::int32_t> tableBefore = rig.s->FatTable;
    std::int32_t first = 0;
    EXPECT_EQ(fat::ChainFreeRuns(*rig.s, *rig.mover, c.fileName, runs, first), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(rig.FatBytes(), before) << "the FAT on disk changed";
    EXPECT_EQ(rig.s->FatTable, tableBefore);
    if (taken != 0) {
      EXPECT_NE(rig.s->FatTable[AsIndex(taken)], 0);
    }
    EXPECT_EQ(rig.s->Errors.ErrorText, c.errorText);
    EXPECT_EQ(rig.s->Errors.ErrorOccurred, std::string(c.errorText) != "");
    EXPECT_TRUE(rig.NewFileSectors().empty());
    for (const auto& [a, n] : runs) {
      for (std::int32_t k = a; k < a + n; ++k) {
        if (k != taken) {
          ASSERT_TRUE(engine::IsRangeFree(*rig.s, k, k)) << k;
        }
      }
    }
  }
}
