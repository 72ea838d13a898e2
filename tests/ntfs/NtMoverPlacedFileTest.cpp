// Building a file at a chosen place: growth that lands elsewhere is moved
// where it belongs, growth in pieces is trimmed, erase mode fills every
// free cluster and writes only clusters the file owns, a stop deletes it.
#include <gtest/gtest.h>

#include <map>

#include "engine/FreeSegments.h"
#include "engine/MapModel.h"
#include "ntfs/NtMoverPlacedFile.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/VolumeBitmap.h"
#include "tests/ntfs/ScriptedNtVolume.h"
#include "tests/support/FakeClock.h"

namespace zarnix::ntfs {
namespace {

namespace ntctl = platform::ntctl;

// The volume has 256 clusters of 512 bytes, so a length in bytes becomes clusters by rounding up:
// 1000 bytes take (1000 + 511) / 512 = 2.
constexpr std::int64_t kClusters = 256;
constexpr std::int64_t kBpc = 512;

class PlacedFile final : public ntctl::NtFile {
 public:
  const std::string& Path() const override { return path_; }
  std::uint64_t RecordNumber() const override { return 70; }
  bool IsFolder() const override { return false; }

 private:
  std::string path_ = "\\PLACED.BIN";
};

// One volume, one growing file: the control operations and the file
// service over the same allocation. New clusters come from the top of the
// volume down, so every piece has to be moved into place.
class FakeDrive final : public testing::ScriptedNtVolume, public PlacedFileHost {
 public:
  FakeDrive() : ScriptedNtVolume(kClusters, kBpc) {}
  std::vector<int> owner = std::vector<int>(kClusters, 0);  // 0 free, 1 others, 2 the file
  std::vector<std::int64_t> file;                          // cluster of each virtual cluster
  bool exists = false;
  bool wroteForeign = false;  // a write reached a cluster the file does not own
  std::int64_t bytesWritten = 0;
  int refuseMovesTo = -1;     // a cluster no move may target

  void Used(std::int64_t a, std::int64_t n) {
    for (std::int64_t c = a; c < a + n; ++c) owner[static_cast<std::size_t>(c)] = 1;
  }
  testing::ClusterRuns Runs() const { return testing::RunsOfClusters(file); }
  // Takes the highest-numbered free cluster for each missing virtual cluster, so growth lands at
  // the top of the volume, away from the start the tests ask for. When it runs out, the clusters
  // already taken stay with the file and false is returned.
  bool Grow(std::int64_t clusters) {
    while (static_cast<std::int64_t>(file.size()) < clusters) {
      std::int64_t c = kClusters - 1;
      while (c >= 0 && owner[static_cast<std::size_t>(c)] != 0) --c;
      if (c < 0) return false;
      owner[static_cast<std::size_t>(c)] = 2;
      file.push_back(c);
    }
    return true;
  }
  // Frees clusters from the file's end until it holds the given count; a count at or above the
  // current size changes nothing.
  void Cut(std::int64_t clusters) {
    while (static_cast<std::int64_t>(file.size()) > clusters) {
      owner[static_cast<std::size_t>(file.back())] = 0;
      file.pop_back();
    }
  }

  // PlacedFileHost
  std::uint32_t CreateEmpty(const std::string& path) override {
    // Only the path with the drive is known here, while OpenFile expects it without the drive; any
    // earlier allocation is released so the file starts empty.
    if (path != "E:\\PLACED.BIN") return 3;
    Cut(0);
    exists = true;
    return 0;
  }
  std::uint32_t SetLength(const std::string&, std::int64_t bytes) override {
    // Shrinks through Cut and grows through Grow; a growth that runs out of free clusters keeps
    // what it took and reports disk full.
    const std::int64_t clusters = (bytes + kBpc - 1) / kBpc;
    if (clusters < static_cast<std::int64_t>(file.size())) {
      Cut(clusters);
      return 0;
    }
    return Grow(clusters) ? 0 : kErrDiskFull;
  }
  std::uint32_t Write(const std::string&, std::int64_t offset, std::span<const std::uint8_t> data) override {
    // end is the number of clusters covering the write's last byte: 1024 bytes at offset 512 give
    // (512 + 1024 + 511) / 512 = 3.
    const std::int64_t end = (offset + static_cast<std::int64_t>(data.size()) + kBpc - 1) / kBpc;
    if (!Grow(end)) {
      // On a full disk the clusters added for this write are given back, down to those that cover
      // the bytes before offset.
      Cut((offset + kBpc - 1) / kBpc);
      return kErrDiskFull;
    }
    // Each cluster the write covers must still be marked as the file's; a mismatch between file
    // and owner sets wroteForeign, which the erase test checks.
    for (std::int64_t v = offset / kBpc; v < end; ++v) {
      if (owner[static_cast<std::size_t>(file[static_cast<std::size_t>(v)])] != 2) wroteForeign = true;
    }
    bytesWritten += static_cast<std::int64_t>(data.size());
    return 0;
  }
  void Delete(const std::string&) override {
    Cut(0);
    exists = false;
  }
  std::int64_t Length(const std::string&) override {
    // -1 stands for a missing file; an existing one reports its allocation, a whole number of
    // clusters.
    return exists ? static_cast<std::int64_t>(file.size()) * kBpc : -1;
  }

  // NtVolumeControl
  ntctl::NtStatus OpenFile(std::string_view path, std::uint32_t, std::unique_ptr<ntctl::NtFile>& out) override {
    // Control operations use the path without the drive, unlike the host methods, and a deleted
    // file cannot be opened.
    if (path != "\\PLACED.BIN" || !exists) return ntctl::kErrFileNotFound;
    out = std::make_unique<PlacedFile>();
    return ntctl::kOk;
  }
  ntctl::NtStatus GetRetrievalPointers(ntctl::NtFile&, std::int64_t, std::size_t,
                                       ntctl::RetrievalPointers& out) override {
    // The starting cluster and buffer size are ignored: every call reports all of the file's runs.
    return testing::PointersOfRuns(Runs(), out);
  }
  ntctl::NtStatus MoveFile(ntctl::NtFile&, std::int64_t vcn, std::int64_t lcn, std::uint32_t count) override {
    // A target cluster counts as taken when anything owns it or when it equals refuseMovesTo;
    // clusters the file takes are marked as its own and those it leaves become free.
    return MoveAllOrNothing(
        file, vcn, lcn, count, [this](std::int64_t c) { return ClusterInUse(c) || c == refuseMovesTo; },
        [this](std::int64_t c, bool mine) { owner[static_cast<std::size_t>(c)] = mine ? 2 : 0; });
  }
  ntctl::NtStatus SetCompression(ntctl::NtFile&, std::uint16_t format) override {
    // Only format 0 is accepted; any other format gets an invalid-parameter status.
    return format == 0 ? ntctl::kOk : ntctl::kErrInvalidParameter;
  }

 protected:
  bool ClusterInUse(std::int64_t c) const override { return owner[static_cast<std::size_t>(c)] != 0; }
};

// Engine backend that reads nothing, moves nothing and sees no free cluster, so these tests reach
// the drive only through the placed-file job and the volume state.
class NoMoves final : public engine::MoveBackend {
 public:
  bool ReadRuns(std::int32_t, engine::RunList&) override { return false; }
  bool BeforeMove() override { return true; }
  bool MoveData(std::int32_t, std::int32_t, std::int32_t) override { return false; }
  bool ClusterIsFree(std::int32_t) override { return false; }
  void RebuildFreeSegments() override {}
};

class StopAfterServices final : public engine::EngineUi {
 public:
  engine::EngineState* s = nullptr;
  int left = -1;
  void ServiceUi() override {
    // Counts down on each UI service and requests a stop when the count reaches zero; with left at
    // 2 that is the second service, while -1 or 0 never stops.
    if (left > 0 && --left == 0) s->Errors.CancelRequested = true;
  }
};

class PlacedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::PrepareScriptedPass(s, clock, {"E:", true, kClusters, 64});
    s.MovePhaseActive = false;  // the file is built before any move of the pass
    // Clusters 0-15, 40-49 and 100-119 are taken, leaving free runs of 24 at 16, 50 at 50 and 136
    // at 120, 210 clusters in all.
    drive.Used(0, 16);
    drive.Used(40, 10);
    drive.Used(100, 20);
    n.Volume = &drive;
    // The bitmap is read from the drive's owners before the free list is built from it, so the
    // list holds the three runs above.
    ASSERT_TRUE(LoadVolumeBitmap(s, n));
    BuildFreeList(s, n);
    job.Host = &drive;
  }
  platform::FakeClock clock{10000};
  engine::EngineState s;
  NtfsState n;
  FakeDrive drive;
  PlacedFileJob job;
  NoMoves noMoves;
};

TEST_F(PlacedFileTest, GrowthLandingElsewhereIsMovedIntoTheFreeRunsFromStart) {
  engine::DefragContext ctx(s, noMoves);
  std::int32_t start = 16;
  // 50 clusters from 16: the free run at 16 holds 24 and clusters 40-49 are taken, so the other 26
  // go to the next free run at 50.
  EXPECT_EQ(AllocatePlacedFile(ctx, n, job, "PLACED.BIN", start, 50, false), 50);
  EXPECT_EQ(start, 16);
  EXPECT_EQ(drive.Runs(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{16, 24}, {50, 26}}));
  EXPECT_TRUE(drive.exists);
}

TEST_F(PlacedFileTest, RefusedStartIsSkippedAfterTheSecondRefusal) {
  // Every move aimed at cluster 16 is refused, so the file ends up one cluster further on, at 17.
  drive.refuseMovesTo = 16;
  engine::DefragContext ctx(s, noMoves);
  std::int32_t start = 16;
  EXPECT_EQ(AllocatePlacedFile(ctx, n, job, "PLACED.BIN", start, 10, false), 10);
  EXPECT_EQ(start, 17);
  EXPECT_EQ(drive.Runs(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{17, 10}}));
}

TEST_F(PlacedFileTest, EraseFillsEveryFreeClusterAndWritesOnlyTheFilesOwn) {
  engine::DefragContext ctx(s, noMoves);
  const std::vector<std::uint8_t> buffer(8 * kBpc, 0xF6);
  job.IoBuffer = &buffer;
  std::int32_t start = 0;
  // 256 clusters less the 46 taken in SetUp: 210.
  const std::int64_t free = kClusters - 16 - 10 - 20;
  // Asking for the whole volume in erase mode yields only the free clusters, and afterwards no
  // cluster is left free.
  EXPECT_EQ(AllocatePlacedFile(ctx, n, job, "PLACED.BIN", start, kClusters, true), free);
  EXPECT_FALSE(drive.wroteForeign);
  EXPECT_EQ(static_cast<std::int64_t>(drive.file.size()), free);
  EXPECT_TRUE(drive.exists) << "the caller deletes the erase file";
  for (int c : drive.owner) EXPECT_NE(c, 0);
}

TEST_F(PlacedFileTest, StopDeletesTheFileAndPlacesNothing) {
  StopAfterServices ui;
  ui.s = &s;
  // The stop comes at the second UI service, while the 60 clusters are still being placed.
  ui.left = 2;
  s.Ui = &ui;
  engine::DefragContext ctx(s, noMoves);
  std::int32_t start = 16;
  EXPECT_EQ(AllocatePlacedFile(ctx, n, job, "PLACED.BIN", start, 60, false), 0);
  EXPECT_FALSE(drive.exists);
  EXPECT_TRUE(drive.file.empty());
}

TEST_F(PlacedFileTest, GrowthInPiecesKeepsOnlyTheFirstPiece) {
  // The file is created empty and then given its clusters by hand, bypassing Grow, so its layout
  // is known exactly.
  ASSERT_EQ(drive.CreateEmpty("E:\\PLACED.BIN"), 0u);
  // The growth lands as 4 clusters at 200 and 6 at 230.
  drive.owner[200] = drive.owner[201] = drive.owner[202] = drive.owner[203] = 2;
  drive.file = {200, 201, 202, 203};
  for (std::int64_t c = 230; c < 236; ++c) {
    drive.owner[static_cast<std::size_t>(c)] = 2;
    drive.file.push_back(c);
  }
  std::unique_ptr<ntctl::NtFile> handle;
  ASSERT_EQ(drive.OpenFile("\\PLACED.BIN", 0, handle), ntctl::kOk);
  std::int64_t count = 10;
  std::int32_t newStart = 0;
  // Placing 10 clusters at 16 stops at the second piece: the file is cut back to its first piece
  // of 4 at 200, and count and newStart report that piece.
  EXPECT_FALSE(PlaceNewClusters(s, n, drive, "E:\\PLACED.BIN", *handle, 0, 16, count, newStart));
  EXPECT_EQ(count, 4);
  EXPECT_EQ(newStart, 200);
  EXPECT_EQ(drive.file.size(), 4u);

  // Already where it belongs: nothing to move.
  count = 4;
  EXPECT_TRUE(PlaceNewClusters(s, n, drive, "E:\\PLACED.BIN", *handle, 0, 200, count, newStart));
  // Overlapping the target: only the part that does not overlap moves.
  count = 4;
  // Target 198-201 overlaps the file's 200-203 in two clusters; count becomes 2 and the file keeps
  // 2 clusters.
  EXPECT_FALSE(PlaceNewClusters(s, n, drive, "E:\\PLACED.BIN", *handle, 0, 198, count, newStart));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(drive.file.size(), 2u);
}

}  // namespace
}  // namespace zarnix::ntfs
