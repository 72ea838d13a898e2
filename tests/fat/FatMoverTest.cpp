#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "engine/FreeSegments.h"
#include "engine/IndexCast.h"
#include "fat/FatMover.h"
#include "fat/FatMoverDeviceAccess.h"
#include "platform/FileBlockDevice.h"
#include "platform/ondisk/FatLayout.h"
#include "tests/fat/DefragHarness.h"
#include "tests/fat/DefragTestSupport.h"
#include "tests/support/PassThroughDevice.h"

using namespace zarnix;
using namespace zarnix::testing;
namespace od = zarnix::ondisk::fat;

namespace {

using zarnix::engine::AsIndex;

// Fails every write that touches bytes [from, to) of the device: from
// the data area on, so a copy fails while the FAT can still be written, or
// one sector, as a bad sector does.
class FailWritesIn final : public zarnix::testing::PassThroughDevice {
 public:
  FailWritesIn(platform::BlockDevice& inner, std::uint64_t from, std::uint64_t to = UINT64_MAX)
      : PassThroughDevice(inner), from_(from), to_(to) {}
  bool IsWritable() const override { return true; }
  platform::IoStatus WriteAt(std::uint64_t o, std::span<const std::uint8_t> b) override {
    return o < to_ && from_ < o + b.size() ? EIO : inner_.WriteAt(o, b);
  }
  std::string Describe() const override { return "failing writes"; }

 private:
  std::uint64_t from_;
  std::uint64_t to_;
};

// A file, a folder with subfolders and more files on a fresh volume.
bool MakeBasic(FatFixture& fx, int bits, unsigned kb, unsigned spc, std::size_t fileBytes);

// An analysed image and a mover over it (no device session: the image is
// reached directly, as a test of the mover alone).
struct MoverRig {
  FatFixture fx;
  std::unique_ptr<platform::FileBlockDevice> dev;
  std::unique_ptr<DefragRun> analysis;
  engine::EngineState* s = nullptr;

  // MakeBasic's volume in a scratch folder of its own, analysed.
  ::testing::AssertionResult Basic(const std::string& dir, int bits, unsigned kb, unsigned spc, std::size_t bytes) {
    fx.dir = ScratchDir(dir);
    if (!MakeBasic(fx, bits, kb, spc, bytes)) return ::testing::AssertionFailure() << fx.lastError;
    if (!Analyse()) return ::testing::AssertionFailure() << "the analysis failed";
    return ::testing::AssertionSuccess();
  }

  bool Analyse() {
    int err = 0;
    dev = platform::FileBlockDevice::Open(fx.image, true, platform::FileRange{}, err);
    if (!dev) return false;
    analysis = RunPass(*dev, {.defragment = false});
    s = &analysis->state;
    s->MovePhaseActive = true;
    return !s->Errors.ErrorOccurred && s->FileTableCount > 0;
  }

  // FileTable index of the entry with this short name ("NAME    EXT").
  std::int32_t Find(fat::FatMover& mover, const std::string& name11) {
    for (std::int32_t i = 1; i <= s->FileTableCount; ++i) {
      std::uint32_t sector = 0;
      if (!mover.LocateEntry(i, sector)) continue;
      std::vector<std::uint8_t> buf(AsIndex(s->BytesPerSector));
      if (dev->ReadAt(static_cast<std::uint64_t>(sector) * AsIndex(s->BytesPerSector), buf) != 0) continue;
      const auto off = AsIndex(s->File(i).DirEntryIndex % s->DirEntriesPerSector) * 32;
      if (std::string(buf.begin() + static_cast<std::ptrdiff_t>(off), buf.begin() + static_cast<std::ptrdiff_t>(off) + 11) == name11) return i;
    }
    return 0;
  }

  // The highest free run of at least n clusters, as a target.
  std::int32_t HighTarget(std::int32_t n) {
    for (std::int32_t k = s->FreeLast; k >= 1; --k) {
      if (s->FreeLength[AsIndex(k)] >= n) return s->FreeStart[AsIndex(k)] + s->FreeLength[AsIndex(k)] - n;
    }
    return 0;
  }

  // After a group that failed: at worst lost clusters, every file's
  // content unchanged, and each named file still starts where it did, on
  // disk and in the mover's table. `before` maps a name to its file and
  // first cluster.
  void ExpectEveryFileWhereItWas(const std::map<std::string, std::pair<std::int32_t, std::int32_t>>& before) {
    const FsckVerdict verdict = CheckImage(fx.image);
    EXPECT_TRUE(verdict.onlyHarmless) << verdict.output;
    EXPECT_EQ(fx.ChangedFiles(fx.image), std::vector<std::string>{});
    auto after = RunPass(*dev, {.defragment = false});
    for (const auto& [name, fileAndFirst] : before) {
      EXPECT_EQ(after->state.File(fileAndFirst.first).FirstCluster, fileAndFirst.second) << name;
      EXPECT_EQ(s->File(fileAndFirst.first).FirstCluster, fileAndFirst.second) << name << " in the table";
    }
  }

  bool Move(fat::FatMover& mover, std::int32_t file, std::int32_t target) {
    s->SourceRuns.Clear();
    if (!mover.ReadChain(s->File(file).FirstCluster, s->SourceRuns)) return false;
    return mover.MoveFileFat(file, target, engine::ClustersOf(*s, file));
  }
};

bool MakeBasic(FatFixture& fx, int bits, unsigned kb, unsigned spc, std::size_t fileBytes) {
  std::mt19937 rng(1);
  return fx.Make(bits, kb, spc) && fx.Put("::/DATA.BIN", FatFixture::Random(rng, fileBytes)) &&
         fx.Mkdir("::/TOP") && fx.Mkdir("::/TOP/IN1") && fx.Mkdir("::/TOP/IN2") &&
         fx.Put("::/TOP/IN1/A.TXT", FatFixture::Random(rng, 700)) && fx.Put("::/TOP/B.TXT", FatFixture::Random(rng, 300));
}

}  // namespace

TEST(FatMover, MovesFilesAndFoldersToHighTargetsOnEveryWidth) {
  struct Case {
    const char* name;
    int bits;
    unsigned kb;
    unsigned spc;
    unsigned sectorBytes;
  };
  const Case cases[] = {
      {"fat12", 12, 400, 2, 512},
      {"fat12-1k-sectors", 12, 800, 1, 1024},
      {"fat16", 16, 2400, 1, 512},
      {"fat32", 32, 34000, 1, 512},  // targets above cluster 65535
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoverRig rig;
    rig.fx.dir = ScratchDir(std::string("mover-") + c.name);
    std::mt19937 rng(1);
    ASSERT_TRUE(rig.fx.Make(c.bits, c.kb, c.spc)) << rig.fx.lastError;
    if (c.sectorBytes != 512) {
      // mkfs.fat takes the sector size as an option; rebuild with it.
      auto r = RunForResult("mkfs.fat -C -F 12 -S 1024 -s 1 -n ZARNIX " + Quote((rig.fx.dir / "s1k.img").string()) + " " +
                          std::to_string(c.kb));
      ASSERT_EQ(r.exitCode, 0) << r.output;
      rig.fx.image = rig.fx.dir / "s1k.img";
    }
    ASSERT_TRUE(rig.fx.Put("::/DATA.BIN", FatFixture::Random(rng, 5000)) && rig.fx.Mkdir("::/TOP") &&
                rig.fx.Mkdir("::/TOP/IN1") && rig.fx.Mkdir("::/TOP/IN2") &&
                rig.fx.Put("::/TOP/IN1/A.TXT", FatFixture::Random(rng, 700)) &&
                rig.fx.Put("::/TOP/B.TXT", FatFixture::Random(rng, 300)))
        << rig.fx.lastError;
    ASSERT_TRUE(rig.Analyse());
    ASSERT_EQ(rig.s->BytesPerSector, static_cast<std::int32_t>(c.sectorBytes));
    fat::DeviceSectorAccess io(*rig.dev, rig.s->Errors, static_cast<std::uint32_t>(rig.s->BytesPerSector));
    fat::FatMover mover(*rig.s, io);
    ASSERT_TRUE(mover.Begin());
    const std::int32_t data = rig.Find(mover, "DATA    BIN");
    const std::int32_t top = rig.Find(mover, "TOP        ");
    ASSERT_GT(data, 0);
    ASSERT_GT(top, 0);
    const std::int32_t dataTarget = rig.HighTarget(engine::ClustersOf(*rig.s, data));
    if (c.bits == 32) {
      EXPECT_GT(dataTarget, 65535);
    }
    ASSERT_TRUE(rig.Move(mover, data, dataTarget)) << rig.s->Errors.ErrorText;
    EXPECT_EQ(rig.s->File(data).FirstCluster, dataTarget);
    const std::int32_t topTarget = rig.HighTarget(engine::ClustersOf(*rig.s, top) + 20);
    ASSERT_TRUE(rig.Move(mover, top, topTarget)) << rig.s->Errors.ErrorText;
    ASSERT_TRUE(mover.Finish());
    EXPECT_FALSE(rig.s->Errors.ErrorOccurred) << rig.s->Errors.ErrorText;
    // fsck checks the first cluster halves, "." and ".." of the moved
    // folder and its subfolders, and the FAT32 free count.
    const FsckVerdict check = CheckImage(rig.fx.image);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(rig.fx.ChangedFiles(rig.fx.image), std::vector<std::string>{});
    auto again = RunPass(*rig.dev, {.defragment = false});
    bool found = false;
    for (std::int32_t i = 1; i <= again->state.FileTableCount; ++i) {
      found = found || again->state.File(i).FirstCluster == dataTarget;
    }
    EXPECT_TRUE(found);
  }
}

TEST(FatMover, ClaimOfATakenRunChangesNothing) {
  for (int bits : {12, 16, 32}) {
    SCOPED_TRACE(bits);
    MoverRig rig;
    ASSERT_TRUE(rig.Basic("mover-claim-" + std::to_string(bits), bits, bits == 12 ? 400 : (bits == 16 ? 2400 : 34000), 1, 3000));
    fat::DeviceSectorAccess io(*rig.dev, rig.s->Errors, 512);
    fat::FatMover mover(*rig.s, io);
    ASSERT_TRUE(mover.Begin());
    const std::int32_t data = rig.Find(mover, "DATA    BIN");
    ASSERT_GT(data, 0);
    // A run whose last cluster is in use: nothing may be linked.
    const std::int32_t used = rig.s->File(data).FirstCluster;
    const std::vector<std::int32_t> before = rig.s->FatTable;
    EXPECT_FALSE(mover.ClaimTargetRun(4, used - 3));
    EXPECT_EQ(rig.s->FatTable, before);
    // Another program took a cluster the table still shows free, far into
    // the table (the check reads only the FAT sectors around the target):
    // the move fails, the image is untouched and the table learns the truth.
    const std::int32_t target = rig.HighTarget(engine::ClustersOf(*rig.s, data));
    ASSERT_GT(static_cast<std::int64_t>(target) * bits / 8, 512) << "the target's entry lies past the FAT's first sector";
    std::vector<std::uint8_t> image = ReadHostFile(rig.fx.image);
    const std::span<std::uint8_t> firstFat(image.data() + AsIndex(rig.s->ReservedSectors) * 512,
                                           AsIndex(rig.s->FatSectors) * 512);
    const auto width = static_cast<od::FatWidth>(bits);
    const std::uint32_t endMark = bits == 12 ? 0xFFFu : (bits == 16 ? 0xFFFFu : 0x0FFFFFFFu);
    ASSERT_TRUE(od::StoreFatEntry(firstFat, width, static_cast<std::uint64_t>(target) + 1, endMark));
    WriteHostFile(rig.fx.image, image);
    EXPECT_FALSE(rig.Move(mover, data, target));
    EXPECT_EQ(ReadHostFile(rig.fx.image), image);
    EXPECT_FALSE(rig.s->Errors.ErrorOccurred);
    EXPECT_NE(rig.s->FatTable[AsIndex(target + 1)], 0);
    EXPECT_FALSE(engine::IsRangeFree(*rig.s, target + 1, target + 1));
  }
}

TEST(FatMover, Fat12WritesKeepTheMediaEntriesAndRewriteBothCopies) {
  MoverRig rig;
  ASSERT_TRUE(rig.Basic("mover-fat12", 12, 400, 1, 3000));
  const std::vector<std::uint8_t> original = ReadHostFile(rig.fx.image);
  RecordingDevice recorder(*rig.dev);
  fat::DeviceSectorAccess io(recorder, rig.s->Errors, 512);
  fat::FatMover mover(*rig.s, io);
  ASSERT_TRUE(mover.Begin());
  rig.s->FatTable[0] = 0;  // whatever the table holds there is not written
  rig.s->FatTable[1] = 0;
  ASSERT_TRUE(mover.ClaimTargetRun(2, 300));
  ASSERT_TRUE(mover.WriteFatRange(300, 2));
  const std::vector<std::uint8_t> now = ReadHostFile(rig.fx.image);
  const std::size_t fat1 = AsIndex(rig.s->ReservedSectors) * 512;
  const std::size_t fat2 = fat1 + AsIndex(rig.s->FatSectors) * 512;
  for (std::size_t b = 0; b < 3; ++b) {
    EXPECT_EQ(now[fat1 + b], original[fat1 + b]) << b;
    EXPECT_EQ(now[fat2 + b], original[fat2 + b]) << b;
  }
  ASSERT_EQ(recorder.writes.size(), 2u);
  EXPECT_EQ(recorder.writes[0].offset, fat1);
  EXPECT_EQ(recorder.writes[0].data.size(), AsIndex(rig.s->FatSectors) * 512);
  EXPECT_EQ(recorder.writes[1].offset, fat2);
  // Both copies go out, then one barrier: a claim nobody owns yet is at
  // worst lost clusters in whichever copy reached the disk.
  EXPECT_EQ(recorder.syncsAfter, (std::vector<std::size_t>{2}));
}

TEST(FatMover, DotEntriesAreOnlyWrittenIntoAFolder) {
  MoverRig rig;
  ASSERT_TRUE(rig.Basic("mover-dots", 12, 400, 1, 3000));
  fat::DeviceSectorAccess io(*rig.dev, rig.s->Errors, 512);
  fat::FatMover mover(*rig.s, io);
  const std::int32_t data = rig.Find(mover, "DATA    BIN");
  const std::vector<std::uint8_t> before = ReadHostFile(rig.fx.image);
  EXPECT_FALSE(mover.SetDotEntries(rig.s->File(data).FirstCluster, 0));
  EXPECT_TRUE(rig.s->Errors.StructureError);
  EXPECT_NE(rig.s->Errors.ErrorSource.find("FFD"), std::string::npos);
  EXPECT_EQ(ReadHostFile(rig.fx.image), before);
}

TEST(FatMover, FileChangedSinceTheAnalysisIsGivenUpNotCopied) {
  MoverRig rig;
  ASSERT_TRUE(rig.Basic("mover-changed", 12, 400, 1, 3000));
  fat::DeviceSectorAccess io(*rig.dev, rig.s->Errors, 512);
  fat::FatMover mover(*rig.s, io);
  ASSERT_TRUE(mover.Begin());
  const std::int32_t data = rig.Find(mover, "DATA    BIN");
  // The file shrank by one sector behind our back (same clusters).
  std::uint32_t sector = 0;
  ASSERT_TRUE(mover.LocateEntry(data, sector));
  std::vector<std::uint8_t> image = ReadHostFile(rig.fx.image);
  const std::size_t entry = AsIndex(sector) * 512 + AsIndex(rig.s->File(data).DirEntryIndex % 16) * 32;
  od::dirent::FileSize::Set(std::span<std::uint8_t>(image).subspan(entry, 32), 3000 - 512);
  WriteHostFile(rig.fx.image, image);
  EXPECT_FALSE(rig.Move(mover, data, rig.HighTarget(8)));
  EXPECT_NE(rig.s->File(data).Flags & engine::KeepInPlace, 0u);
  EXPECT_EQ(rig.s->File(data).SizeSectors, 5);
  EXPECT_EQ(ReadHostFile(rig.fx.image), image);
}

TEST(FatMover, CopiesOnlyTheFilesSectorsAndFreesTheTargetWhenTheCopyFails) {
  MoverRig rig;
  // 8-sector clusters; a 10-sector file.
  ASSERT_TRUE(rig.Basic("mover-copy", 12, 1200, 8, 10 * 512 - 100));
  {
    RecordingDevice recorder(*rig.dev);
    fat::DeviceSectorAccess io(recorder, rig.s->Errors, 512);
    fat::FatMover mover(*rig.s, io);
    ASSERT_TRUE(mover.Begin());
    const std::int32_t data = rig.Find(mover, "DATA    BIN");
    ASSERT_EQ(rig.s->File(data).SizeSectors, 10);
    const std::int32_t target = rig.HighTarget(2);
    ASSERT_TRUE(rig.Move(mover, data, target));
    const std::uint64_t dataStart = static_cast<std::uint64_t>(rig.s->FirstDataSector) * 512;
    std::uint64_t dataBytes = 0;
    for (const auto& w : recorder.writes) dataBytes += w.offset >= dataStart ? w.data.size() : 0;
    // 10 data sectors, plus the one directory sector of the root? (FAT12 root
    // lies before the data area.)
    EXPECT_EQ(dataBytes, 10u * 512);
  }
  EXPECT_EQ(CheckImage(rig.fx.image).exitCode, 0);
  // Now the data area refuses writes: the claimed target goes back.
  const std::vector<std::uint8_t> before = ReadHostFile(rig.fx.image);
  FailWritesIn failing(*rig.dev, static_cast<std::uint64_t>(rig.s->FirstDataSector) * 512);
  fat::DeviceSectorAccess io(failing, rig.s->Errors, 512);
  fat::FatMover mover(*rig.s, io);
  ASSERT_TRUE(mover.Begin());
  const std::int32_t data = rig.Find(mover, "DATA    BIN");
  const std::int32_t target = 10;
  ASSERT_TRUE(engine::IsRangeFree(*rig.s, target, target + 1));
  EXPECT_FALSE(rig.Move(mover, data, target));
  EXPECT_EQ(rig.s->Errors.ErrorText, "Error writing drive -> " + std::to_string(EIO));
  EXPECT_EQ(rig.s->FatTable[AsIndex(target)], 0);
  EXPECT_EQ(rig.s->FatTable[AsIndex(target + 1)], 0);
  EXPECT_EQ(ReadHostFile(rig.fx.image), before);  // FAT back as it was, no lost clusters
}

TEST(FatMover, Fat32FreeCountIsUnknownWhileWorkingAndRightAfterwards) {
  MoverRig rig;
  ASSERT_TRUE(rig.Basic("mover-fsinfo", 32, 34000, 1, 3000));
  fat::DeviceSectorAccess io(*rig.dev, rig.s->Errors, 512);
  fat::FatMover mover(*rig.s, io);
  const std::uint16_t fsInfo = od::boot::fat32::FsInfoSector::Get(rig.s->BootSector);
  auto freeCount = [&] {
    std::vector<std::uint8_t> sector(512);
    EXPECT_EQ(rig.dev->ReadAt(static_cast<std::uint64_t>(fsInfo) * 512, sector), 0);
    return od::fsinfo::FreeCount::Get(sector);
  };
  const std::uint32_t before = freeCount();
  ASSERT_TRUE(mover.Begin());
  EXPECT_EQ(freeCount(), od::fsinfo::kUnknown);
  const std::int32_t data = rig.Find(mover, "DATA    BIN");
  ASSERT_TRUE(rig.Move(mover, data, rig.HighTarget(6)));
  ASSERT_TRUE(mover.ClaimTargetRun(3, 5000));  // three more clusters in use
  ASSERT_TRUE(mover.WriteFatRange(5000, 3));
  ASSERT_TRUE(mover.Finish());
  EXPECT_EQ(freeCount(), before - 3);
}

TEST(FatMover, RootFileEntryTakesANewChainAndItsLength) {
  for (int bits : {16, 32}) {
    SCOPED_TRACE(bits);
    MoverRig rig;
    ASSERT_TRUE(rig.Basic("mover-rootfile-" + std::to_string(bits), bits, bits == 32 ? 34000 : 2400, 1, 700));
    fat::DeviceSectorAccess io(*rig.dev, rig.s->Errors, 512);
    fat::FatMover mover(*rig.s, io);
    ASSERT_TRUE(mover.Begin());
    const std::int32_t data = rig.Find(mover, "DATA    BIN");
    const std::int32_t old = rig.s->File(data).FirstCluster;
    engine::RunList oldRuns;
    ASSERT_TRUE(mover.ReadChain(old, oldRuns));
    const std::int32_t target = rig.HighTarget(4);
    ASSERT_TRUE(mover.ClaimTargetRun(4, target) && mover.WriteFatRange(target, 4));
    EXPECT_FALSE(mover.SetRootFileEntry("nosuch.bin", old, target, 4));
    rig.s->Errors = ErrorState{};
    ASSERT_TRUE(mover.SetRootFileEntry("data.bin", old, target, 4)) << rig.s->Errors.ErrorSource;
    ASSERT_TRUE(mover.FreeChain(oldRuns));
    ASSERT_TRUE(mover.Finish());
    EXPECT_EQ(CheckImage(rig.fx.image).exitCode, 0) << CheckImage(rig.fx.image).output;
    auto r = RunForResult("mdir -i " + Quote(rig.fx.image.string()) + " ::/DATA.BIN");
    EXPECT_NE(r.output.find("2048"), std::string::npos) << r.output;
  }
}

// Freeing a chain whose runs lie in FAT sectors far apart clears every run
// in every copy with no barrier of its own; Finish makes it durable and
// leaves a clean volume.
TEST(FatMover, FreeingAScatteredChainClearsEveryCopyAndWaitsForTheNextBarrier) {
  MoverRig rig;
  ASSERT_TRUE(rig.Basic("mover-freechain", 32, 34000, 1, 3000));
  struct SyncCounter final : platform::BlockDevice {
    explicit SyncCounter(platform::BlockDevice& d) : inner(d) {}
    std::uint64_t SizeBytes() const override { return inner.SizeBytes(); }
    bool IsWritable() const override { return true; }
    platform::IoStatus ReadAt(std::uint64_t o, std::span<std::uint8_t> b) override { return inner.ReadAt(o, b); }
    platform::IoStatus WriteAt(std::uint64_t o, std::span<const std::uint8_t> b) override { return inner.WriteAt(o, b); }
    platform::IoStatus Sync() override {
      ++syncs;
      return inner.Sync();
    }
    std::string Describe() const override { return "counting"; }
    platform::BlockDevice& inner;
    int syncs = 0;
  } counter(*rig.dev);
  fat::DeviceSectorAccess io(counter, rig.s->Errors, 512);
  fat::FatMover mover(*rig.s, io);
  ASSERT_TRUE(mover.Begin());
  const std::int32_t base = rig.HighTarget(3000);
  ASSERT_GT(base, 0);
  engine::RunList runs;  // 128 FAT32 entries per sector: these lie in different sectors
  for (std::int32_t start : {base + 1300, base, base + 600}) {
    ASSERT_TRUE(mover.ClaimTargetRun(3, start) && mover.WriteFatRange(start, 3));
    runs.Add(start, 3);
  }
  const int before = counter.syncs;
  ASSERT_TRUE(mover.FreeChain(runs));
  EXPECT_EQ(counter.syncs, before);
  const std::uint64_t fatBytes = static_cast<std::uint64_t>(rig.s->FatSectors) * 512;
  for (std::int32_t copy = 0; copy < rig.s->FatCount; ++copy) {
    for (std::size_t r = 0; r < runs.Count(); ++r) {
      for (std::int32_t c = runs.Starts[r]; c < runs.Starts[r] + 3; ++c) {
        std::vector<std::uint8_t> entry(4);
        const std::uint64_t at = static_cast<std::uint64_t>(rig.s->ReservedSectors) * 512 +
                                 static_cast<std::uint64_t>(copy) * fatBytes + static_cast<std::uint64_t>(c) * 4;
        ASSERT_EQ(rig.dev->ReadAt(at, entry), 0);
        EXPECT_EQ(ondisk::LoadLe<std::uint32_t>(entry.data()) & 0x0FFFFFFFu, 0u) << "copy " << copy << " cluster " << c;
      }
    }
  }
  ASSERT_TRUE(mover.Finish());
  EXPECT_GT(counter.syncs, before);
  EXPECT_EQ(CheckImage(rig.fx.image).exitCode, 0) << CheckImage(rig.fx.image).output;
}

// One move of a file and one of a folder with subfolders, each takes two
// barriers in the safe order: claim and copy (with the folder's own ".")
// before the first, the directory-entry switch and the subfolders' ".."
// between the two, the source free only after the second.
TEST(FatMover, EachMoveTakesTwoBarriersInSafeOrder) {
  for (int bits : {12, 32}) {
    SCOPED_TRACE(bits);
    MoverRig rig;
    ASSERT_TRUE(rig.Basic("mover-order-" + std::to_string(bits), bits, bits == 12 ? 400 : 34000, 1, 5000));
    RecordingDevice recorder(*rig.dev);
    fat::DeviceSectorAccess io(recorder, rig.s->Errors, 512);
    fat::FatMover mover(*rig.s, io);
    ASSERT_TRUE(mover.Begin());
    const std::uint64_t fatStart = AsIndex(rig.s->ReservedSectors) * 512;
    const std::uint64_t fatEnd = fatStart + AsIndex(rig.s->FatSectors) * AsIndex(rig.s->FatCount) * 512;
    const std::uint64_t dataStart = AsIndex(rig.s->FirstDataSector) * 512;
    const std::uint64_t clusterBytes = AsIndex(rig.s->SectorsPerCluster) * 512;
    auto clusterAt = [&](std::int32_t c) { return dataStart + AsIndex(c - 2) * clusterBytes; };
    for (const char* name : {"DATA    BIN", "TOP        "}) {
      SCOPED_TRACE(name);
      const std::int32_t file = rig.Find(mover, name);
      ASSERT_GT(file, 0);
      std::uint32_t entrySector = 0;
      ASSERT_TRUE(mover.LocateEntry(file, entrySector));
      const std::int32_t clusters = engine::ClustersOf(*rig.s, file);
      // The folder's target lies well below the file's (the free list is
      // not updated by the mover alone).
      const std::int32_t target = rig.HighTarget(clusters + (name[0] == 'T' ? 40 : 0));
      std::vector<std::uint64_t> childFolders;  // first byte of each subfolder
      for (std::int32_t i = 1; i <= rig.s->FileTableCount; ++i) {
        const auto& f = rig.s->File(i);
        const std::int32_t parent = engine::ParentFolderOf(f.Flags);
        if ((f.Flags & engine::Folder) != 0 && parent > 0 && rig.s->Folder(parent).FileIndex == file) {
          childFolders.push_back(clusterAt(f.FirstCluster));
        }
      }
      recorder.writes.clear();
      recorder.syncsAfter.clear();
      ASSERT_TRUE(rig.Move(mover, file, target)) << rig.s->Errors.ErrorText;
      ASSERT_EQ(recorder.syncsAfter.size(), 2u) << "barriers in one move";
      const std::size_t copyBarrier = recorder.syncsAfter[0];
      const std::size_t switchBarrier = recorder.syncsAfter[1];
      bool switched = false;
      std::size_t freeWrites = 0;
      for (std::size_t w = 0; w < recorder.writes.size(); ++w) {
        const std::uint64_t at = recorder.writes[w].offset;
        const bool isFat = at >= fatStart && at < fatEnd;
        const bool inTarget = at >= clusterAt(target) && at < clusterAt(target) + AsIndex(clusters) * clusterBytes;
        const bool isEntry = at == AsIndex(entrySector) * 512;
        const bool isDotDot = std::find(childFolders.begin(), childFolders.end(), at) != childFolders.end();
        if (w < copyBarrier) {
          EXPECT_TRUE(isFat || inTarget) << "write " << w << " at " << at << " before the copy barrier";
        } else if (w < switchBarrier) {
          EXPECT_TRUE(isEntry || isDotDot) << "write " << w << " at " << at << " between the barriers";
          switched = switched || isEntry;
        } else {
          EXPECT_TRUE(isFat) << "write " << w << " at " << at << " after the switch barrier";
          ++freeWrites;
        }
      }
      EXPECT_TRUE(switched);
      EXPECT_GE(freeWrites, AsIndex(rig.s->FatCount)) << "source freed in every copy";
    }
    const std::size_t before = recorder.syncsAfter.size();
    ASSERT_TRUE(mover.Finish());
    EXPECT_GT(recorder.syncsAfter.size(), before) << "the last free is made durable";
    EXPECT_EQ(recorder.syncsAfter.back(), recorder.writes.size());
    EXPECT_EQ(CheckImage(rig.fx.image).exitCode, 0) << CheckImage(rig.fx.image).output;
    EXPECT_EQ(rig.fx.ChangedFiles(rig.fx.image), std::vector<std::string>{});
  }
}

namespace {

// Moves of files share one pair of barriers: all copies durable before any
// entry is switched, all switches durable before any source is freed. A
// move onto the source of a waiting move finishes the group first (that
// source is still allocated on disk until then), and the same file moved
// twice is moved from where the first move put it.
TEST(FatMover, GroupedMovesShareTwoBarriersAndFinishBeforeReusingASource) {
  MoverRig rig;
  rig.fx.dir = ScratchDir("mover-group");
  std::mt19937 rng(2);
  ASSERT_TRUE(rig.fx.Make(16, 2400, 1) && rig.fx.Put("::/A.BIN", FatFixture::Random(rng, 3000)) &&
              rig.fx.Put("::/B.BIN", FatFixture::Random(rng, 2000)) && rig.fx.Put("::/C.BIN", FatFixture::Random(rng, 1000)))
      << rig.fx.lastError;
  ASSERT_TRUE(rig.Analyse());
  RecordingDevice recorder(*rig.dev);
  fat::DeviceSectorAccess io(recorder, rig.s->Errors, 512);
  fat::FatMover mover(*rig.s, io);
  mover.SetGrouping(8, 1 << 20);
  ASSERT_TRUE(mover.Begin());
  const std::int32_t a = rig.Find(mover, "A       BIN");
  const std::int32_t b = rig.Find(mover, "B       BIN");
  const std::int32_t c = rig.Find(mover, "C       BIN");
  ASSERT_TRUE(a > 0 && b > 0 && c > 0);
  const std::int32_t aSource = rig.s->File(a).FirstCluster;
  const std::int32_t top = rig.HighTarget(40);
  recorder.writes.clear();
  recorder.syncsAfter.clear();
  ASSERT_TRUE(rig.Move(mover, a, top));
  ASSERT_TRUE(rig.Move(mover, b, top + 10));
  EXPECT_EQ(mover.WaitingMoves(), 2u);
  EXPECT_TRUE(recorder.syncsAfter.empty()) << "no barrier while the moves wait";
  EXPECT_TRUE(mover.IsWaitingSource(aSource));
  // Both entries still name the sources on disk.
  auto again = RunPass(*rig.dev, {.defragment = false});
  EXPECT_EQ(again->state.File(a).FirstCluster, aSource);

  // C goes onto A's source: the group is finished first.
  ASSERT_TRUE(rig.Move(mover, c, aSource)) << rig.s->Errors.ErrorText;
  ASSERT_EQ(recorder.syncsAfter.size(), 2u) << "one pair of barriers for the group of two";
  EXPECT_EQ(mover.WaitingMoves(), 1u);
  EXPECT_FALSE(mover.IsWaitingSource(aSource));
  // A moved again: the waiting move of C is untouched, A's move joins it.
  ASSERT_TRUE(rig.Move(mover, a, top + 20)) << rig.s->Errors.ErrorText;
  EXPECT_EQ(mover.WaitingMoves(), 2u);
  ASSERT_TRUE(mover.Finish());
  EXPECT_EQ(mover.WaitingMoves(), 0u);
  EXPECT_EQ(recorder.syncsAfter.back(), recorder.writes.size());
  EXPECT_EQ(CheckImage(rig.fx.image).exitCode, 0) << CheckImage(rig.fx.image).output;
  EXPECT_EQ(rig.fx.ChangedFiles(rig.fx.image), std::vector<std::string>{});
  auto after = RunPass(*rig.dev, {.defragment = false});
  EXPECT_EQ(after->state.File(a).FirstCluster, top + 20);
  EXPECT_EQ(after->state.File(c).FirstCluster, aSource);
}

// A folder, a subfolder in it and files in both, moved in one group in the
// order given: the children's entries and the subfolders' ".." are
// switched in the folders' copies, the group takes one pair of barriers,
// and a crash after any write (the writes between two barriers reaching
// the disk in any order) leaves at worst lost clusters or a ".." naming
// its parent's old, still intact copy; every file keeps its content.
struct FolderGroupCase {
  const char* name;
  std::vector<const char*> order;  // short names ("NAME    EXT"), moved in this order
};

class GroupedFolderMoves : public ::testing::TestWithParam<FolderGroupCase> {};

TEST_P(GroupedFolderMoves, ShareOnePairOfBarriersAndLeaveOnlyReclaimableDamageAfterAnyWrite) {
  MoverRig rig;
  ASSERT_TRUE(rig.Basic(std::string("mover-folder-group-") + GetParam().name, 16, 2400, 1, 3000));
  const std::vector<std::uint8_t> original = ReadHostFile(rig.fx.image);
  RecordingDevice recorder(*rig.dev);
  fat::DeviceSectorAccess io(recorder, rig.s->Errors, 512);
  fat::FatMover mover(*rig.s, io);
  mover.SetGrouping(8, 1 << 20);
  ASSERT_TRUE(mover.Begin());
  std::int32_t next = rig.HighTarget(64);
  ASSERT_GT(next, 0);
  std::vector<std::pair<std::int32_t, std::int32_t>> moved;  // file, target
  recorder.writes.clear();
  recorder.syncsAfter.clear();
  for (const char* name : GetParam().order) {
    const std::int32_t file = rig.Find(mover, name);
    ASSERT_GT(file, 0) << name;
    ASSERT_TRUE(rig.Move(mover, file, next)) << name << ": " << rig.s->Errors.ErrorText;
    moved.emplace_back(file, next);
    next += engine::ClustersOf(*rig.s, file);
  }
  EXPECT_TRUE(recorder.syncsAfter.empty()) << "no barrier while the moves wait";
  EXPECT_EQ(mover.WaitingMoves(), GetParam().order.size());
  ASSERT_TRUE(mover.Finish()) << rig.s->Errors.ErrorText;
  // Copies, switches, and the sources' free made durable by Finish.
  EXPECT_EQ(recorder.syncsAfter.size(), 3u);
  EXPECT_EQ(recorder.syncsAfter.back(), recorder.writes.size());

  EXPECT_EQ(CheckImage(rig.fx.image).exitCode, 0) << CheckImage(rig.fx.image).output;
  EXPECT_EQ(rig.fx.ChangedFiles(rig.fx.image), std::vector<std::string>{});
  auto after = RunPass(*rig.dev, {.defragment = false});
  for (const auto& [file, target] : moved) EXPECT_EQ(after->state.File(file).FirstCluster, target);

  const auto replayed = rig.fx.dir / "replayed.img";
  auto damage = [&](const std::vector<std::uint8_t>& image) -> std::string {
    WriteHostFile(replayed, image);
    const FsckVerdict verdict = CheckImage(replayed, /*staleDotDot=*/true);
    if (!verdict.onlyHarmless) return verdict.output;
    const std::vector<std::string> changed = rig.fx.ChangedFiles(replayed);
    return changed.empty() ? std::string() : "changed: " + ::testing::PrintToString(changed);
  };
  auto apply = [&](std::vector<std::uint8_t>& image, std::size_t w) {
    const RecordingDevice::Write& write = recorder.writes[w];
    std::copy(write.data.begin(), write.data.end(), image.begin() + static_cast<std::ptrdiff_t>(write.offset));
  };
  // The first damage found is reported; the states after it add nothing.
  std::string found;
  std::vector<std::uint8_t> image = original;
  for (std::size_t w = 0; w < recorder.writes.size() && found.empty(); ++w) {
    apply(image, w);
    found = damage(image);
    EXPECT_EQ(found, "") << "after write " << w + 1 << " of " << recorder.writes.size();
  }
  std::size_t opening = 0;
  for (const std::size_t closing : recorder.syncsAfter) {
    std::vector<std::uint8_t> backwards = original;
    for (std::size_t w = 0; w < opening; ++w) apply(backwards, w);
    for (std::size_t w = closing; w-- > opening && found.empty();) {
      apply(backwards, w);
      found = damage(backwards);
      EXPECT_EQ(found, "") << "writes " << w + 1 << ".." << closing << " after barrier at " << opening;
    }
    opening = closing;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, GroupedFolderMoves,
    ::testing::Values(FolderGroupCase{"ParentFirst", {"TOP        ", "IN1        ", "A       TXT", "B       TXT"}},
                      FolderGroupCase{"ChildrenFirst", {"A       TXT", "B       TXT", "IN1        ", "TOP        "}},
                      FolderGroupCase{"SubfolderBetween", {"B       TXT", "IN1        ", "TOP        ", "A       TXT"}}),
    [](const ::testing::TestParamInfo<FolderGroupCase>& c) { return std::string(c.param.name); });

// A folder's switch fails while its children, moved in the same group
// before it, wait to be switched in its copy: none of them may count as
// switched (their sources would be freed while the folder on disk still
// names them). Everything stays where it was, at worst lost clusters.
TEST(FatMover, AFolderWhoseSwitchFailsLeavesItsWaitingChildrenWhereTheyWere) {
  MoverRig rig;
  ASSERT_TRUE(rig.Basic("mover-folder-switch-fails", 16, 2400, 1, 3000));
  std::uint32_t topEntry = 0;
  std::map<std::string, std::pair<std::int32_t, std::int32_t>> before;  // name -> file, first cluster
  {
    fat::DeviceSectorAccess io(*rig.dev, rig.s->Errors, 512);
    fat::FatMover finder(*rig.s, io);
    for (const char* name : {"A       TXT", "B       TXT", "IN1        ", "TOP        "}) {
      const std::int32_t file = rig.Find(finder, name);
      ASSERT_GT(file, 0) << name;
      before[name] = {file, rig.s->File(file).FirstCluster};
    }
    ASSERT_TRUE(finder.LocateEntry(before["TOP        "].first, topEntry));
  }
  FailWritesIn failing(*rig.dev, static_cast<std::uint64_t>(topEntry) * 512, (static_cast<std::uint64_t>(topEntry) + 1) * 512);
  fat::DeviceSectorAccess io(failing, rig.s->Errors, 512);
  fat::FatMover mover(*rig.s, io);
  mover.SetGrouping(8, 1 << 20);
  ASSERT_TRUE(mover.Begin());
  std::int32_t next = rig.HighTarget(64);
  ASSERT_GT(next, 0);
  for (const char* name : {"A       TXT", "B       TXT", "IN1        ", "TOP        "}) {
    const std::int32_t file = before[name].first;
    ASSERT_TRUE(rig.Move(mover, file, next)) << name << ": " << rig.s->Errors.ErrorText;
    next += engine::ClustersOf(*rig.s, file);
  }
  EXPECT_FALSE(mover.Finish());
  rig.ExpectEveryFileWhereItWas(before);
}

}  // namespace

namespace {

// The group's switches go out sector by sector in sector order, so an
// entry inside a waiting folder's copy can reach the disk before the
// folder's own switch, which then fails. The entry must not count: the
// folder on disk still names its source, whose entry for the file names
// the file's source, so that source must stay allocated.
TEST(FatMover, AnEntryInsideAFolderCopyCountsOnlyWhenTheFoldersOwnSwitchWentOut) {
  MoverRig rig;
  ASSERT_TRUE(rig.Basic("mover-inner-switch-first", 16, 2400, 1, 3000));
  std::map<std::string, std::pair<std::int32_t, std::int32_t>> before;  // name -> file, first cluster
  std::uint32_t in1Entry = 0;
  {
    // TOP goes high first, so IN1's entry (inside TOP) lies above any low
    // target IN1 and its file may take.
    fat::DeviceSectorAccess io(*rig.dev, rig.s->Errors, 512);
    fat::FatMover mover(*rig.s, io);
    ASSERT_TRUE(mover.Begin());
    const std::int32_t top = rig.Find(mover, "TOP        ");
    ASSERT_GT(top, 0);
    ASSERT_TRUE(rig.Move(mover, top, rig.HighTarget(8)));
    ASSERT_TRUE(mover.Finish());
    for (const char* name : {"A       TXT", "IN1        "}) {
      const std::int32_t file = rig.Find(mover, name);
      ASSERT_GT(file, 0) << name;
      before[name] = {file, rig.s->File(file).FirstCluster};
    }
    ASSERT_TRUE(mover.LocateEntry(before["IN1        "].first, in1Entry));
  }
  fat::BuildFreeSegmentsFromFat(*rig.s);
  const std::int32_t a = before["A       TXT"].first;
  const std::int32_t in1 = before["IN1        "].first;
  const std::int32_t both = engine::ClustersOf(*rig.s, a) + engine::ClustersOf(*rig.s, in1);
  std::int32_t low = 0;
  for (std::int32_t k = 1; k <= rig.s->FreeLast && low == 0; ++k) {
    if (rig.s->FreeLength[AsIndex(k)] >= both) low = rig.s->FreeStart[AsIndex(k)];
  }
  ASSERT_GT(low, 0);
  ASSERT_LT(rig.s->FirstDataSector + (low - 2), static_cast<std::int64_t>(in1Entry)) << "the copy lies below IN1's entry";

  FailWritesIn failing(*rig.dev, static_cast<std::uint64_t>(in1Entry) * 512, (static_cast<std::uint64_t>(in1Entry) + 1) * 512);
  fat::DeviceSectorAccess io(failing, rig.s->Errors, 512);
  fat::FatMover mover(*rig.s, io);
  mover.SetGrouping(8, 1 << 20);
  ASSERT_TRUE(mover.Begin());
  ASSERT_TRUE(rig.Move(mover, a, low + engine::ClustersOf(*rig.s, in1)));
  ASSERT_TRUE(rig.Move(mover, in1, low));
  EXPECT_FALSE(mover.Finish());
  EXPECT_TRUE(rig.s->Errors.DriveFault);
  rig.ExpectEveryFileWhereItWas(before);
}

}  // namespace

// Another program writes between two groups and the mover's kept FAT is
// not read again before the next group claims its targets: those claims
// exist only in the stale copy, which the group's barrier replaces by the
// disk's table. The group must then be dropped, not switched onto
// clusters the disk shows free, and the file stays where it was.
TEST(FatMover, AGroupClaimedInAStaleTableIsDroppedNotSwitched) {
  for (const int bits : {16, 32}) {
    SCOPED_TRACE(bits);
    MoverRig rig;
    ASSERT_TRUE(rig.Basic("mover-stale-table-" + std::to_string(bits), bits, bits == 32 ? 70000 : 2400, 1, 9000));
    platform::vwin32::EmulatedVwin32 device;
    device.AttachDrive(kDefragDrive, *rig.dev);
    platform::FakeClock clock{kFirstTickMs, kTestDay};
    fat::Vwin32Environment env;
    env.api = &device;
    env.errors = &rig.s->Errors;
    env.clock = &clock;
    fat::Vwin32Client client(env, "D:", 512);
    ASSERT_TRUE(client.OpenDrive(true));
    ASSERT_TRUE(client.LockDrive(false));

    fat::FatMover mover(*rig.s, client, &client);
    mover.SetGrouping(8, 1 << 20);
    ASSERT_TRUE(mover.Begin());
    const std::int32_t data = rig.Find(mover, "DATA    BIN");
    ASSERT_GT(data, 0);
    const std::int32_t first = rig.s->File(data).FirstCluster;
    const std::int32_t target = rig.HighTarget(engine::ClustersOf(*rig.s, data));

    // The lock is given back and taken again; another program wrote
    // meanwhile (what it wrote does not matter here, only that it did).
    int fired = 0;
    device.QueueOtherProgramWrite(kDefragDrive, [&] { ++fired; });
    client.YieldDrive();
    ASSERT_TRUE(client.LockDrive(false));
    ASSERT_EQ(fired, 1);

    ASSERT_TRUE(rig.Move(mover, data, target)) << rig.s->Errors.ErrorText;
    EXPECT_FALSE(mover.Finish());
    EXPECT_TRUE(rig.s->Errors.CancelRequested) << "the pass starts over";
    EXPECT_EQ(mover.WaitingMoves(), 0u);
    rig.ExpectEveryFileWhereItWas({{"DATA.BIN", {data, first}}});
  }
}
