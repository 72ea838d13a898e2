// The NT file mover against a scripted file system: whole moves, partial
// moves, a file put somewhere else than asked, refusals; and the run-set
// subtraction that tells which clusters a move took and gave up.
#include <gtest/gtest.h>

#include "engine/FreeSegments.h"
#include "engine/MapModel.h"
#include "ntfs/NtMover.h"
#include "ntfs/VolumeBitmap.h"
#include "tests/ntfs/ScriptedNtVolume.h"
#include "tests/support/FakeClock.h"

namespace zarnix::ntfs {
namespace {

namespace ntctl = platform::ntctl;
using engine::RunList;

// Builds a run list by adding each (start, length) pair in the order given.
RunList RunListOf(std::initializer_list<std::pair<std::int32_t, std::int32_t>> rs) {
  RunList r;
  for (auto [start, length] : rs) r.Add(start, length);
  return r;
}

// Flattens a run list into (start, length) pairs so whole lists compare with EXPECT_EQ and print
// on failure.
std::vector<std::pair<std::int32_t, std::int32_t>> Pairs(const RunList& r) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  for (std::size_t i = 0; i < r.Count(); ++i) out.emplace_back(r.Starts[i], r.Lengths[i]);
  return out;
}

TEST(SubtractRunSetsTest, KeepsOnlyWhatWasGivenUpAndWhatWasTaken) {
  struct Case {
    const char* what;
    RunList old, fresh;
    std::vector<std::pair<std::int32_t, std::int32_t>> oldLeft, freshLeft;
  };
  // Each case gives both lists and what each keeps once the clusters they share are removed from
  // both. In the partial-move case the shared 201-204 drop out, leaving 100-104 and 200 in old and
  // 500-505 in fresh.
  const std::vector<Case> cases = {
      {"disjoint", RunListOf({{10, 5}}), RunListOf({{50, 5}}), {{10, 5}}, {{50, 5}}},
      {"identical", RunListOf({{10, 5}}), RunListOf({{10, 5}}), {}, {}},
      {"old wraps new", RunListOf({{10, 20}}), RunListOf({{15, 5}}), {{10, 5}, {20, 10}}, {}},
      {"old ends inside new", RunListOf({{10, 10}}), RunListOf({{15, 10}}), {{10, 5}}, {{20, 5}}},
      {"new wraps old", RunListOf({{15, 5}}), RunListOf({{10, 20}}), {}, {{10, 5}, {20, 10}}},
      {"old starts inside new", RunListOf({{15, 10}}), RunListOf({{10, 10}}), {{20, 5}}, {{10, 5}}},
      {"partial move: head moved, tail stays",
       RunListOf({{100, 5}, {200, 5}}),
       RunListOf({{500, 6}, {201, 4}}),
       {{100, 5}, {200, 1}},
       {{500, 6}}},
      {"several old runs inside one new", RunListOf({{10, 2}, {14, 2}, {18, 2}}), RunListOf({{10, 10}}), {}, {{12, 2}, {16, 2}}},
  };
  // Each case is copied because SubtractRunSets changes both lists in place and the cases are
  // const.
  for (Case c : cases) {
    SubtractRunSets(c.old, c.fresh);
    EXPECT_EQ(Pairs(c.old), c.oldLeft) << c.what;
    EXPECT_EQ(Pairs(c.fresh), c.freshLeft) << c.what;
  }
}

// --- A scripted file system ------------------------------------------------

class FakeFile final : public ntctl::NtFile {
 public:
  explicit FakeFile(std::string p) : path_(std::move(p)) {}
  const std::string& Path() const override { return path_; }
  std::uint64_t RecordNumber() const override { return 64; }
  bool IsFolder() const override { return false; }

 private:
  std::string path_;
};

// kExact moves as asked, kHeadOnly moves only headClusters and reports disk full, kElsewhere puts
// the clusters 100 past the asked target, and kRefuse denies every move.
enum class MoveMode { kExact, kHeadOnly, kElsewhere, kRefuse };

class FakeVolume final : public testing::ScriptedNtVolume {
 public:
  static constexpr std::int64_t kClusters = 1024;
  FakeVolume() : ScriptedNtVolume(kClusters, 512) {}
  std::vector<bool> used = std::vector<bool>(kClusters, false);
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;  // (lcn, length) of \f.bin
  MoveMode mode = MoveMode::kExact;
  std::int64_t headClusters = 0;  // kHeadOnly: clusters that move
  bool grabBehindHead = false;    // kHeadOnly: another writer takes the cluster behind them
  int moves = 0;

  // The old runs are cleared before the new ones are marked, so clusters the file gives up become
  // free and those it keeps stay used.
  void SetRuns(std::vector<std::pair<std::int64_t, std::int64_t>> r) {
    for (auto [a, n] : runs) Paint(a, n, false);
    runs = std::move(r);
    for (auto [a, n] : runs) Paint(a, n, true);
  }
  void Paint(std::int64_t a, std::int64_t n, bool v) {
    for (std::int64_t c = a; c < a + n; ++c) used[static_cast<std::size_t>(c)] = v;
  }

  ntctl::NtStatus OpenFile(std::string_view path, std::uint32_t, std::unique_ptr<ntctl::NtFile>& out) override {
    if (path != "\\f.bin") return ntctl::kErrFileNotFound;
    out = std::make_unique<FakeFile>(std::string(path));
    return ntctl::kOk;
  }
  ntctl::NtStatus GetRetrievalPointers(ntctl::NtFile&, std::int64_t, std::size_t,
                                       ntctl::RetrievalPointers& out) override {
    return testing::PointersOfRuns(runs, out);
  }
  ntctl::NtStatus MoveFile(ntctl::NtFile&, std::int64_t vcn, std::int64_t lcn, std::uint32_t count) override {
    // Counted before any refusal, so a test can tell that the mover never called MoveFile. Only
    // moves from the file's first cluster are accepted.
    ++moves;
    if (mode == MoveMode::kRefuse || vcn != 0) return ntctl::kErrAccessDenied;
    // Expand the file's clusters in order, then lay them out anew.
    std::vector<std::int64_t> cl;
    for (auto [a, n] : runs) {
      for (std::int64_t k = 0; k < n; ++k) cl.push_back(a + k);
    }
    // With runs 100-104 and 200-204, kHeadOnly, 6 head clusters and lcn 500, the file becomes
    // 500-505 followed by its old 201-204.
    const std::int64_t moved = mode == MoveMode::kHeadOnly ? headClusters : static_cast<std::int64_t>(count);
    const std::int64_t at = mode == MoveMode::kElsewhere ? lcn + 100 : lcn;
    std::vector<std::int64_t> now;
    for (std::int64_t k = 0; k < moved; ++k) now.push_back(at + k);
    // std::min keeps the split inside the list when more clusters are asked to move than the file
    // has.
    now.insert(now.end(), cl.begin() + std::min(moved, static_cast<std::int64_t>(cl.size())), cl.end());
    SetRuns(testing::RunsOfClusters(now));
    // Marks cluster at + moved, 506 in the example, after SetRuns, so laying out the runs cannot
    // clear it again.
    if (mode == MoveMode::kHeadOnly && grabBehindHead) Paint(at + moved, 1, true);
    return mode == MoveMode::kHeadOnly ? ntctl::kErrDiskFull : ntctl::kOk;
  }

 protected:
  bool ClusterInUse(std::int64_t c) const override { return used[static_cast<std::size_t>(c)]; }
};

class NtMoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::PrepareScriptedPass(s, clock, {"E:", true, FakeVolume::kClusters, 128});
    n.Volume = &volume;
    // The file is 10 clusters in two runs of 5, starting at 100 as the table entry below records.
    volume.SetRuns({{100, 5}, {200, 5}});
    volume.Paint(0, 16, true);  // the boot area
    s.FileNames = {"", "f.bin"};
    s.FileTableCount = 1;
    s.FileTable.resize(2);
    s.FileTable[1].FirstCluster = 100;
    s.FileTable[1].SizeSectors = 10;
    s.FileTable[1].Flags = engine::Fragmented;
    s.FragmentedLeft = 1;
    ASSERT_TRUE(LoadVolumeBitmap(s, n));
    BuildFreeList(s, n);
  }
  // Asks to move file 1 as one 10-cluster run at target; targetRuns and old come back holding what
  // the mover reports, and the count is discarded.
  NtMoveResult Move(std::int32_t target, RunList& targetRuns, RunList& old) {
    targetRuns = RunListOf({{target, 10}});
    std::int32_t count = 0;
    return MoveFileNtDetailed(s, n, 1, targetRuns, old, count);
  }
  platform::FakeClock clock{50000};
  engine::EngineState s;
  NtfsState n;
  FakeVolume volume;
};

TEST_F(NtMoverTest, WholeMoveEndsAsOneRunAndFreesTheOldClustersAtOnceOnXp) {
  RunList target, old;
  ASSERT_EQ(Move(500, target, old), NtMoveResult::kWhole);
  EXPECT_EQ(s.FileTable[1].FirstCluster, 500);
  // The old runs come back whole since none overlaps 500-509, and on XP they are already free in
  // the bitmap.
  EXPECT_EQ(Pairs(old), (std::vector<std::pair<std::int32_t, std::int32_t>>{{100, 5}, {200, 5}}));
  EXPECT_TRUE(ClusterInUse(s, n, 500) && ClusterInUse(s, n, 509));
  EXPECT_FALSE(ClusterInUse(s, n, 100) || ClusterInUse(s, n, 204));
}

TEST_F(NtMoverTest, RefusedWhenTheTargetIsTakenOrTheFileChanged) {
  RunList target, old;
  volume.Paint(505, 1, true);  // another program took a cluster of the target
  // The refusal comes before any MoveFile call, as the move count shows.
  EXPECT_EQ(Move(500, target, old), NtMoveResult::kRefused);
  EXPECT_EQ(volume.moves, 0);
  EXPECT_TRUE(ClusterInUse(s, n, 505)) << "the bitmap was read again";

  volume.SetRuns({{110, 10}});  // the file moved since the analysis
  // The runs no longer start at 100, where the table puts the file, so the mover refuses rather
  // than move from them.
  EXPECT_EQ(Move(600, target, old), NtMoveResult::kRefused);
  EXPECT_EQ(volume.moves, 0);
}

TEST_F(NtMoverTest, PartialMoveOnWindows2000HoldsTheClustersGivenUp) {
  s.IsWinXP = false;
  s.IsWin2000 = true;
  s.IsNt4Or2000 = true;
  volume.mode = MoveMode::kHeadOnly;
  volume.headClusters = 6;
  volume.grabBehindHead = true;  // no room right behind the moved part
  RunList target, old;
  // Six clusters land at 500-505 and 506 is then taken, so the file keeps its tail 201-204; target
  // ends as the file's layout, old as the six clusters given up, 100-104 and 200.
  ASSERT_EQ(Move(500, target, old), NtMoveResult::kPartial);
  EXPECT_EQ(Pairs(target), (std::vector<std::pair<std::int32_t, std::int32_t>>{{500, 6}, {201, 4}}));
  EXPECT_EQ(Pairs(old), (std::vector<std::pair<std::int32_t, std::int32_t>>{{100, 5}, {200, 1}}));
  EXPECT_EQ(s.FileTable[1].FirstCluster, 500);
  // Given-up clusters are held back: listed, and still used in the bitmap.
  ASSERT_EQ(s.HeldFreeCount, 2);
  EXPECT_TRUE(ClusterInUse(s, n, 100));
  // Zero means no free slot of the engine's list contains cluster 100.
  EXPECT_EQ(engine::FindFreeSlotContaining(s, 100), 0);
  EXPECT_LE(s.SmallestUnplaced, 10);
}

TEST_F(NtMoverTest, PartialMoveThatStoppedWithRoomToSpareGivesTheFileUp) {
  // Without grabBehindHead cluster 506 stays free behind the moved head; the mover then reports a
  // refusal and marks the file KeepInPlace, while FirstCluster still follows the head to 500.
  volume.mode = MoveMode::kHeadOnly;
  volume.headClusters = 6;
  RunList target, old;
  EXPECT_EQ(Move(500, target, old), NtMoveResult::kRefused);
  EXPECT_NE(s.FileTable[1].Flags & engine::KeepInPlace, 0u);
  EXPECT_EQ(s.FileTable[1].FirstCluster, 500);
}

TEST_F(NtMoverTest, Windows2000PuttingTheFileElsewhereIsFollowed) {
  s.IsWinXP = false;
  s.IsWin2000 = true;
  s.IsNt4Or2000 = true;
  // kElsewhere puts the clusters at 500 + 100 = 600; the mover follows them there and still
  // reports a whole move.
  volume.mode = MoveMode::kElsewhere;
  RunList target, old;
  ASSERT_EQ(Move(500, target, old), NtMoveResult::kWhole);
  EXPECT_EQ(target.Starts[0], 600);
  EXPECT_EQ(s.FileTable[1].FirstCluster, 600);
  EXPECT_TRUE(ClusterInUse(s, n, 600));
}

TEST_F(NtMoverTest, BackendCountsAMoveThatWentElsewhereAsNotDoneButFollowsTheFile) {
  s.IsWinXP = false;
  s.IsWin2000 = true;
  s.IsNt4Or2000 = true;
  volume.mode = MoveMode::kElsewhere;
  NtMoveBackend backend(s, n);
  // The runs are read into s.SourceRuns before MoveData is called.
  ASSERT_TRUE(backend.ReadRuns(1, s.SourceRuns));
  // MoveData is false because the file did not land at 500, yet the table, the fragment count and
  // the backend's view of free clusters all follow it to 600.
  EXPECT_FALSE(backend.MoveData(1, 500, 10));
  EXPECT_EQ(s.FileTable[1].FirstCluster, 600);
  EXPECT_EQ(s.FileTable[1].Flags & engine::Fragmented, 0u);
  EXPECT_EQ(s.FragmentedLeft, 0);
  EXPECT_FALSE(backend.ClusterIsFree(600));
  EXPECT_TRUE(backend.ClusterIsFree(500));
}

}  // namespace
}  // namespace zarnix::ntfs
