// The erase of free space at engine level, on small images built by the
// independent tools: the walk over the free-space segments, another
// program writing between two chunks on Windows 9x, a stop half-way on
// every path, the erase file an interrupted erase left behind, and its
// delete-at-restart request.
#include <gtest/gtest.h>

#include <functional>

#include "engine/EngineState.h"
#include "engine/FreeSegments.h"
#include "platform/FileBlockDevice.h"
#include "platform/boot/BootDrives.h"
#include "platform/boot/DelayedRenames.h"
#include "platform/machine/Machine.h"
#include "engine/MapModel.h"
#include "engine/Placement.h"
#include "ntfs/NtDefrag.h"
#include "ntfs/NtMoverPlacedFile.h"
#include "ntfs/VolumeBitmap.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "platform/files/ntfs/NtfsDriveFiles.h"
#include "platform/registry/MemoryRegistry.h"
#include "platform/vwin32/EmulatedVwin32.h"
#include "system/DriveSession.h"
#include "system/erase/EraseFreeSpace.h"
#include "tests/support/FakeClock.h"
#include "tests/system/EraseFixtures.h"
#include "tests/system/EraseImageChecks.h"
#include "tests/support/ResultAssert.h"

namespace zarnix::system {
namespace {

using namespace zarnix::testing;
using namespace test;

TEST(NextFreeRun, GivesTheRestOfTheSegmentOrTheNextWholeOne) {
  engine::EngineState s;
  engine::ClearFreeSegments(s);
  engine::AppendFreeSegment(s, 10, 5);  // 10..14
  engine::AppendFreeSegment(s, 30, 0);  // a hole left by a claim
  engine::AppendFreeSegment(s, 40, 8);  // 40..47
  s.FreeFirst = 1;
  struct Row {
    std::int32_t c, expectC, expectRun;
  };
  for (const Row& r : {Row{0, 10, 5}, Row{10, 10, 5}, Row{12, 12, 3}, Row{14, 14, 1}, Row{15, 40, 8}, Row{30, 40, 8},
                       Row{45, 45, 3}, Row{48, 48, 0}, Row{1000, 1000, 0}}) {
    std::int32_t c = r.c;
    EXPECT_EQ(NextFreeRun(s, c), r.expectRun) << "from " << r.c;
    EXPECT_EQ(c, r.expectC) << "from " << r.c;
  }
  engine::ClearFreeSegments(s);
  std::int32_t c = 0;
  EXPECT_EQ(NextFreeRun(s, c), 0);
}

TEST(EraseOn9x, AnotherProgramsWriteBetweenChunksIsReadBackAndItsClustersKeepTheirContent) {
  TempDir dir;
  const fs::path image = MakeFat(dir.path(), 16);
  // Much larger than a chunk: it reaches past where the eraser stands.
  const fs::path theirs = dir.path() / "theirs.bin";
  std::ofstream(theirs, std::ios::binary) << std::string(1500000, 'T');
  const auto before = FileHashes(image);

  platform::vwin32::EmulatedVwin32* device = nullptr;
  std::uint32_t drive = 0;
  EraseRequest request;
  request.OnDevice = [&](platform::vwin32::EmulatedVwin32& d, std::uint32_t letter) {
    device = &d;
    drive = letter;
  };
  int fired = 0;
  EraseRun run;
  run.ui.onChunk = [&](int chunks) {
    // While the eraser holds the write lock, some chunks into the long free
    // run after the holes: the write lands while the run is half done.
    if (chunks != 6 || device == nullptr) return;
    device->QueueOtherProgramWrite(drive, [&] {
      ++fired;
      int rc = -1;
      RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -i " + ShellQuote(image.string()) + " " + ShellQuote(theirs.string()) +
                     " ::/THEIRS.BIN",
                 &rc);
      EXPECT_EQ(rc, 0);
    });
  };
  run.Erase(image, platform::Edition::Win98SE, request);
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(run.outcome.Completed) << run.s.Errors.ErrorText;
  EXPECT_FALSE(run.s.Errors.ErrorOccurred) << run.s.Errors.ErrorText;

  auto after = FileHashes(image);
  ASSERT_TRUE(after.count("THEIRS.BIN")) << "the other program's file is missing";
  EXPECT_EQ(after["THEIRS.BIN"], RunCommand("md5sum " + ShellQuote(theirs.string()) + " | cut -d' ' -f1 | tr -d '\\n'"))
      << "the eraser wrote over clusters another program had taken";
  after.erase("THEIRS.BIN");
  EXPECT_EQ(ChangedFiles(before, after), std::vector<std::string>{});
  const UnallocatedScan scan = ScanUnallocated(image, kErasePattern);
  EXPECT_EQ(scan.dirtyUnits, 0) << "first: " << scan.firstDirty;
  EXPECT_EQ(CheckVolume(image).first, 0) << CheckVolume(image).second;
}

struct StopCase {
  const char* name;
  platform::Edition edition;
  bool ntfs;
  int fatBits;
};

class EraseStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(EraseStop, AStopHalfWayLeavesFilesAndVolumeIntactAndNoEraseFile) {
  const StopCase c = GetParam();
  TempDir dir;
  const fs::path image = c.ntfs ? MakeNtfs(dir.path()) : MakeFat(dir.path(), c.fatBits);
  const auto before = FileHashes(image);
  const std::int64_t freeBefore = FreeClusters(image);
  EraseRun run;
  bool requestSeen = false;
  run.ui.onChunk = [&](int chunks) {
    if (platform::IsNtEdition(c.edition) &&
        run.registry.GetValue(platform::RegRoot::LocalMachine, platform::kFileRenameOperationsKey,
                              EraseFileRequestName("D:"))) {
      requestSeen = true;
    }
    if (chunks == 2) {
      run.s.Errors.CancelRequested = true;
      run.s.Errors.UserCancel = true;
    }
  };
  run.Erase(image, c.edition);
  EXPECT_FALSE(run.outcome.Completed);
  EXPECT_TRUE(run.s.Errors.UserCancel);
  EXPECT_FALSE(run.s.Errors.ErrorOccurred) << run.s.Errors.ErrorText;
  if (platform::IsNtEdition(c.edition)) {
    EXPECT_TRUE(requestSeen) << "no delete-at-restart while the erase file existed";
    EXPECT_FALSE(run.registry.GetValue(platform::RegRoot::LocalMachine, platform::kFileRenameOperationsKey,
                                       EraseFileRequestName("D:")))
        << "the request outlived the file";
  }
  EXPECT_FALSE(HasEraseFile(image));
  EXPECT_EQ(ChangedFiles(before, FileHashes(image)), std::vector<std::string>{});
  EXPECT_EQ(FreeClusters(image), freeBefore);
  EXPECT_EQ(CheckVolume(image).first, 0) << CheckVolume(image).second;
  // Stopped half-way: some free space holds the pattern, not all of it.
  const UnallocatedScan scan = ScanUnallocated(image, kErasePattern);
  EXPECT_GT(scan.dirtyUnits, 0);
  EXPECT_LT(scan.dirtyUnits, scan.units);
}

INSTANTIATE_TEST_SUITE_P(Paths, EraseStop,
                         ::testing::Values(StopCase{"Fat16Under98SE", platform::Edition::Win98SE, false, 16},
                                           StopCase{"Fat32UnderXp", platform::Edition::WinXP, false, 32},
                                           StopCase{"NtfsUnderXp", platform::Edition::WinXP, true, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(EraseOnNt, AnEraseFileLeftByAnInterruptedEraseGoesAndItsSpaceIsErasedToo) {
  TempDir dir;
  const fs::path image = MakeNtfs(dir.path());
  const fs::path src = dir.path() / "zap";
  std::ofstream(src, std::ios::binary) << std::string(3000000, 'Z');
  int rc = -1;
  RunCommand("ntfscp -f " + ShellQuote(image.string()) + " " + ShellQuote(src.string()) + " Zarnix.zap", &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(HasEraseFile(image));
  auto before = FileHashes(image);
  before.erase("Zarnix.zap");
  const std::int64_t freeBefore = FreeClusters(image);

  EraseRun run;
  run.Erase(image, platform::Edition::WinXP);
  EXPECT_TRUE(run.outcome.Completed) << run.s.Errors.ErrorText;
  EXPECT_FALSE(HasEraseFile(image));
  EXPECT_GT(FreeClusters(image), freeBefore) << "the left file's clusters were not given back";
  EXPECT_EQ(ChangedFiles(before, FileHashes(image)), std::vector<std::string>{});
  const UnallocatedScan scan = ScanUnallocated(image, kErasePattern);
  EXPECT_EQ(scan.dirtyUnits, 0) << "first: " << scan.firstDirty;
  EXPECT_EQ(CheckVolume(image).first, 0) << CheckVolume(image).second;
  EXPECT_FALSE(run.registry.GetValue(platform::RegRoot::LocalMachine, platform::kFileRenameOperationsKey,
                                     EraseFileRequestName("D:")));
}

TEST(EraseOnNt, ADriveThatCannotBeOpenedWritesNothingAndIsNoSuccess) {
  TempDir dir;
  const fs::path image = dir.path() / "junk.img";
  std::ofstream(image, std::ios::binary) << std::string(4 << 20, '\x11');
  const std::string hash = Sha256Of(image);
  for (platform::Edition edition : {platform::Edition::WinXP, platform::Edition::Win98SE}) {
    EraseRun run;
    run.Erase(image, edition);
    EXPECT_FALSE(run.outcome.Completed);
    EXPECT_FALSE(run.outcome.Unavailable.empty());
    EXPECT_EQ(run.outcome.ErasedClusters, 0);
  }
  EXPECT_EQ(Sha256Of(image), hash);
}

// The request registered before a fill is one the machine's next start
// carries out: an erase file a crash left is gone after it.
TEST(EraseOnNt, TheDeleteAtRestartRequestIsCarriedOutByTheMachinesStart) {
  TempDir dir;
  const fs::path image = MakeNtfs(dir.path());
  const fs::path src = dir.path() / "zap";
  std::ofstream(src, std::ios::binary) << std::string(300000, 'U');
  int rc = -1;
  RunCommand("ntfscp -f " + ShellQuote(image.string()) + " " + ShellQuote(src.string()) + " Zarnix.zap", &rc);
  ASSERT_EQ(rc, 0);
  auto machine = platform::Machine::Create(dir.path() / "machine", platform::Edition::WinXP, 512);
  ASSERT_TRUE(machine) << machine.error().message;
  ASSERT_TRUE(Succeeded(machine->Update(
      [&](platform::MachineConfig& c) -> Result<void> {
        platform::DriveBacking b;
        b.kind = platform::BackingKind::Image;
        b.hostPath = fs::absolute(image);
        b.written = b.hostPath.string();
        c.drives['E'] = b;
        return Ok();
      })));
  platform::MemoryRegistry registry;
  ASSERT_TRUE(RegisterEraseFileDelete(registry, "E:"));
  std::ostringstream out;
  {
    platform::BootDrives drives(*machine);
    const platform::RenameTally tally = platform::ApplyNtPendingRenames(registry, drives, out);
    EXPECT_EQ(tally.done, 1) << out.str();
    EXPECT_EQ(tally.kept, 0) << out.str();
  }
  EXPECT_FALSE(HasEraseFile(image)) << out.str();
  EXPECT_EQ(CheckVolume(image).first, 0) << CheckVolume(image).second;
  EXPECT_TRUE(registry.ValueNames(platform::RegRoot::LocalMachine, platform::kFileRenameOperationsKey).empty());
}

// A file system that refuses a large growth as "disk full" while it still
// has free clusters: the piece is tried smaller and the fill goes on.
TEST(EraseOnNt, DiskFullForALargePieceIsRetriedSmallerUntilTheBitmapIsFull) {
  class RefusesLargeWrites final : public ntfs::PlacedFileHost {
   public:
    RefusesLargeWrites(ntfs::PlacedFileHost& inner, std::size_t limit) : inner_(inner), limit_(limit) {}
    std::uint32_t CreateEmpty(const std::string& p) override { return inner_.CreateEmpty(p); }
    std::uint32_t SetLength(const std::string& p, std::int64_t b) override { return inner_.SetLength(p, b); }
    std::uint32_t Write(const std::string& p, std::int64_t o, std::span<const std::uint8_t> d) override {
      if (d.size() > limit_) {
        ++refused;
        return ntfs::kErrDiskFull;
      }
      return inner_.Write(p, o, d);
    }
    void Delete(const std::string& p) override { inner_.Delete(p); }
    std::int64_t Length(const std::string& p) override { return inner_.Length(p); }
    int refused = 0;

   private:
    ntfs::PlacedFileHost& inner_;
    std::size_t limit_;
  };
  class NoMoves final : public engine::MoveBackend {
   public:
    bool ReadRuns(std::int32_t, engine::RunList&) override { return false; }
    bool BeforeMove() override { return true; }
    bool MoveData(std::int32_t, std::int32_t, std::int32_t) override { return false; }
    bool ClusterIsFree(std::int32_t) override { return false; }
    void RebuildFreeSegments() override {}
  };

  TempDir dir;
  const fs::path image = MakeNtfs(dir.path());
  const std::int64_t freeBefore = FreeClusters(image);
  std::int64_t placed = 0;
  int refused = 0;
  {
    auto device = OpenWritable(image);
    ASSERT_TRUE(device);
    platform::ntctl::NtVolumeOpenResult opened = platform::ntctl::OpenNtVolume(*device, true);
    ASSERT_TRUE(opened.Volume) << opened.Message;
    engine::EngineState s;
    platform::FakeClock clock{10000};
    s.Clock = &clock;
    ApplyEdition(s, platform::Edition::WinXP);
    s.DriveName = "E:";
    s.DriveRoot = "E:\\";
    ntfs::NtfsState n;
    ntfs::OpenNtfsVolumeBackend backend(n, *opened.Volume);
    ASSERT_TRUE(backend.IdentifyVolume(s, true));
    engine::SizeMapCells(s);
    ASSERT_TRUE(ntfs::LoadVolumeBitmap(s, n));
    ntfs::BuildFreeList(s, n);
    ntfs::VolumeFileHost volumeFiles(*opened.Volume);
    // Anything above 8 clusters is refused.
    RefusesLargeWrites host(volumeFiles, static_cast<std::size_t>(8 * s.BytesPerCluster));
    const std::vector<std::uint8_t> pattern(1 << 20, kErasePattern);
    ntfs::PlacedFileJob job;
    job.Host = &host;
    job.IoBuffer = &pattern;
    NoMoves noMoves;
    engine::DefragContext ctx(s, noMoves);
    std::int32_t start = 0;
    placed = ntfs::AllocatePlacedFile(ctx, n, job, kEraseFileName, start, std::numeric_limits<std::int32_t>::max(), true);
    refused = host.refused;
    EXPECT_FALSE(s.Errors.ErrorOccurred) << s.Errors.ErrorText;
    host.Delete(s.DriveRoot + kEraseFileName);
  }
  EXPECT_GT(refused, 0);
  // The fill went on past the refusals over the free space.
  EXPECT_GT(placed, freeBefore / 2) << "the fill ended at the first refusal";
  EXPECT_EQ(CheckVolume(image).first, 0) << CheckVolume(image).second;
}

}  // namespace
}  // namespace zarnix::system
