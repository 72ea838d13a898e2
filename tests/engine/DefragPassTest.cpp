#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "engine/DefragPass.h"
#include "engine/FreeSegments.h"
#include "engine/HoleSlide.h"
#include "engine/IndexCast.h"
#include "engine/MapModel.h"
#include "engine/MoveFile.h"
#include "engine/MoveLog.h"
#include "engine/PlacementModel.h"
#include "engine/SizeClass.h"
#include "engine/StartLists.h"
#include "engine/VolumePass.h"
#include "platform/Clock.h"

using namespace zarnix;
using namespace zarnix::engine;

namespace {

class InstantClock final : public platform::Clock {
 public:
  std::uint64_t TickMs() override { return now; }
  std::time_t Now() override { return 0; }
  void SleepMs(std::uint32_t ms) override { now += ms; }
  std::uint64_t now = 1;
};

class RecordingUi final : public EngineUi {
 public:
  void ListFile(char tag, const std::string& path, std::int32_t index) override {
    listed.push_back({tag, path, index});
  }
  struct Line {
    char tag;
    std::string path;
    std::int32_t index;
  };
  std::vector<Line> listed;
};

// A volume of 1-sector clusters described by each file's runs; the fake
// mover keeps FatTable and FileTable as a real file system would.
struct Volume {
  EngineState s;
  InstantClock clock;
  RecordingUi ui;

  Volume(std::int32_t clusters, const std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>>& files,
         bool strategic) {
    s.Clock = &clock;
    s.Ui = &ui;
    s.BytesPerSector = 512;
    s.SectorsPerCluster = 1;
    s.BytesPerCluster = 512;
    s.ClusterCount = clusters;
    s.LastCluster = clusters + 1;
    s.FatEntryCount = clusters + 2;
    s.MaxFileClusters = 0x7FFFFFFF / 512;
    s.StrategicPlacement = strategic;
    s.DriveName = "D:";
    s.FatTable.assign(AsIndex(clusters) + 2, 0);
    s.FileTable.assign(files.size() + 1, FileEntry{});
    s.FileTable[0].Flags = Folder;
    s.FolderTable.assign(1, FolderEntry{});
    s.FolderTable[0].Name = "D:";
    s.FolderTableCount = 0;
    s.FileTableCount = static_cast<std::int32_t>(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      FileEntry& f = s.FileTable[i + 1];
      std::int32_t total = 0;
      std::int32_t prev = 0;
      for (auto [start, len] : files[i]) {
        for (std::int32_t c = start; c < start + len; ++c) {
          EXPECT_EQ(s.FatTable[AsIndex(c)], 0) << "overlapping fixture at " << c;
          if (prev) s.FatTable[AsIndex(prev)] = c;
          prev = c;
        }
        total += len;
      }
      s.FatTable[AsIndex(prev)] = kFatValueMask;
      f.FirstCluster = files[i].front().first;
      f.SizeSectors = total;
      f.DirEntryIndex = static_cast<std::int32_t>(i);
      if (files[i].size() > 1) f.Flags |= Fragmented;
    }
    RebuildFree();
    s.NoMoveMask = kInitialNoMoveMask;
    s.SmallestUnplaced = kNoneUnplaced;
    s.FragmentedLeft = 0;
    for (std::int32_t i = 1; i <= s.FileTableCount; ++i) {
      if (s.File(i).Flags & Fragmented) ++s.FragmentedLeft;
    }
    ResetMoveLog(s);
    FillSizeClassLimits(s);
    s.SizeClassNext.assign(AsIndex(s.FileTableCount) + 1, 0);
    SizeMapCells(s);
    s.MovePhaseActive = true;
  }

  void RebuildFree() {
    ClearFreeSegments(s);
    std::int32_t runStart = -1;
    for (std::int32_t c = 2; c <= s.LastCluster + 1; ++c) {
      const bool isFree = c <= s.LastCluster && s.FatTable[AsIndex(c)] == 0;
      if (isFree && runStart < 0) runStart = c;
      if (!isFree && runStart >= 0) {
        AppendFreeSegment(s, runStart, c - runStart);
        runStart = -1;
      }
    }
  }

  std::vector<std::pair<std::int32_t, std::int32_t>> RunsOf(std::int32_t file) const {
    std::vector<std::pair<std::int32_t, std::int32_t>> runs;
    std::int32_t c = s.File(file).FirstCluster;
    for (int guard = 0; c >= 2 && guard <= s.ClusterCount; ++guard) {
      if (!runs.empty() && runs.back().first + runs.back().second == c) {
        ++runs.back().second;
      } else {
        runs.push_back({c, 1});
      }
      const std::int32_t next = FatValue(s.FatTable[AsIndex(c)]);
      if (IsEndFatValue(next)) break;
      c = next;
    }
    return runs;
  }

  // Free runs as the allocation table has them.
  std::vector<std::pair<std::int32_t, std::int32_t>> FreeRunsOnDisk() const {
    std::vector<std::pair<std::int32_t, std::int32_t>> runs;
    for (std::int32_t c = 2; c <= s.LastCluster; ++c) {
      if (s.FatTable[AsIndex(c)] != 0) continue;
      if (!runs.empty() && runs.back().first + runs.back().second == c) {
        ++runs.back().second;
      } else {
        runs.push_back({c, 1});
      }
    }
    return runs;
  }

  std::vector<std::pair<std::int32_t, std::int32_t>> FreeRunsListed() const {
    std::vector<std::pair<std::int32_t, std::int32_t>> runs;
    for (std::int32_t k = 1; k <= s.FreeLast; ++k) {
      if (s.FreeLength[AsIndex(k)] > 0) runs.push_back({s.FreeStart[AsIndex(k)], s.FreeLength[AsIndex(k)]});
    }
    return runs;
  }
};

class FakeMover final : public MoveBackend {
 public:
  explicit FakeMover(Volume& v) : v_(v) {}
  bool ReadRuns(std::int32_t file, RunList& runs) override {
    runs.Clear();
    for (auto [start, len] : v_.RunsOf(file)) runs.Add(start, len);
    return runs.Count() > 0;
  }
  bool BeforeMove() override { return true; }
  bool MoveData(std::int32_t file, std::int32_t target, std::int32_t clusters) override {
    ++calls;
    if (failing.count(file)) return false;
    EngineState& s = v_.s;
    for (std::int32_t c = target; c < target + clusters; ++c) {
      if (c < 2 || c > s.LastCluster || s.FatTable[AsIndex(c)] != 0) {
        ++refusedTargets;
        return false;
      }
    }
    // As the FAT mover groups moves: a move onto clusters another move of
    // the group left must wait for the group's barriers.
    for (std::int32_t c = target; c < target + clusters; ++c) {
      if (leftInGroup.count(c) != 0) {
        ++groups;
        leftInGroup.clear();
        break;
      }
    }
    // The fewest groups these moves in this order allow: a move comes after
    // the moves that left its target and the file's own earlier move.
    int wave = lastWave[file] + 1;
    for (std::int32_t c = target; c < target + clusters; ++c) wave = std::max(wave, leftInWave[c] + 1);
    lastWave[file] = wave;
    waves = std::max(waves, wave);
    for (auto [start, len] : v_.RunsOf(file)) {
      for (std::int32_t c = start; c < start + len; ++c) {
        s.FatTable[AsIndex(c)] = 0;
        leftInGroup.insert(c);
        leftInWave[c] = wave;
      }
    }
    for (std::int32_t c = target; c < target + clusters; ++c) {
      s.FatTable[AsIndex(c)] = c + 1 < target + clusters ? c + 1 : kFatValueMask;
    }
    movedClusters += clusters;
    s.File(file).FirstCluster = target;
    moves.push_back({file, target});
    return true;
  }
  bool ClusterIsFree(std::int32_t c) override { return v_.s.FatTable[AsIndex(c)] == 0; }
  void RebuildFreeSegments() override { v_.RebuildFree(); }
  bool PlaceWholeFilesAtRunEnd() const override { return atRunEnd; }

  bool atRunEnd = false;

  std::set<std::int32_t> failing;
  std::vector<std::pair<std::int32_t, std::int32_t>> moves;
  int calls = 0;
  int refusedTargets = 0;
  std::int64_t movedClusters = 0;
  int groups = 0;  // groups of moves finished early (one more ends the pass)
  std::set<std::int32_t> leftInGroup;
  int waves = 0;  // the fewest groups these moves in this order allow, plus one
  std::map<std::int32_t, int> leftInWave, lastWave;

 private:
  Volume& v_;
};

void ExpectConsistent(const Volume& v) {
  // The free list describes exactly the free clusters of the table.
  EXPECT_EQ(v.FreeRunsListed(), v.FreeRunsOnDisk());
  // No cluster belongs to two files.
  std::set<std::int32_t> owned;
  for (std::int32_t i = 1; i <= v.s.FileTableCount; ++i) {
    std::int64_t total = 0;
    for (auto [start, len] : v.RunsOf(i)) {
      total += len;
      for (std::int32_t c = start; c < start + len; ++c) EXPECT_TRUE(owned.insert(c).second) << c;
    }
    EXPECT_EQ(total, v.s.File(i).SizeSectors) << "file " << i;
  }
}

std::int32_t RunDefrag(Volume& v, FakeMover& mover) {
  DefragContext ctx(v.s, mover);
  ResetPlacementState(ctx);
  const std::int32_t before = v.s.MovedCount;
  DefragPass(ctx);
  return v.s.MovedCount - before;
}

}  // namespace

TEST(DefragPass, MakesFilesWholeAndGathersFreeSpaceAtTheEnd) {
  // clusters 2..41; three files interleaved, free holes between.
  Volume v(40, {{{2, 2}, {8, 2}, {14, 2}}, {{4, 3}, {11, 3}}, {{17, 1}}, {{20, 5}}, {{30, 2}, {26, 2}}}, false);
  FakeMover mover(v);
  EXPECT_GT(RunDefrag(v, mover), 0);
  EXPECT_FALSE(v.s.Errors.ErrorOccurred);
  for (std::int32_t i = 1; i <= v.s.FileTableCount; ++i) {
    EXPECT_EQ(v.RunsOf(i).size(), 1u) << "file " << i;
    EXPECT_EQ(v.s.File(i).Flags & Fragmented, 0u);
  }
  ExpectConsistent(v);
  const auto freeRuns = v.FreeRunsOnDisk();
  ASSERT_EQ(freeRuns.size(), 1u);
  EXPECT_EQ(freeRuns[0].first + freeRuns[0].second, v.s.LastCluster + 1);
  EXPECT_EQ(v.s.FragmentedLeft, 0);
  // A second pass over the result moves nothing.
  Volume again = v;
  again.s.Clock = &again.clock;
  again.s.Ui = &again.ui;
  FakeMover mover2(again);
  EXPECT_EQ(RunDefrag(again, mover2), 0);
}

TEST(DefragPass, FileTooLargeForEveryRunIsPlacedAfterTheEndRegionIsPacked) {
  // 60 clusters; a 10-cluster fragmented file, free space only in 4-cluster
  // holes spread over the volume.
  std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> files;
  files.push_back({{2, 5}, {15, 5}});  // fragmented, 10 clusters
  for (std::int32_t c = 7; c < 60; c += 8) {
    if (c == 15) continue;
    files.push_back({{c + 4 == 15 ? c : c, 4}});
  }
  Volume v(60, files, true);
  FakeMover mover(v);
  RunDefrag(v, mover);
  EXPECT_EQ(v.RunsOf(1).size(), 1u);
  EXPECT_EQ(v.s.FragmentedLeft, 0);
  ExpectConsistent(v);
}

TEST(DefragPass, WholeFilesGoToTheStartOrTheEndOfTheirRunAsTheMoverAsks) {
  for (const bool atRunEnd : {false, true}) {
    SCOPED_TRACE(atRunEnd);
    // A 4-cluster fragmented file; the only run that holds it is 8..41.
    Volume v(40, {{{2, 2}, {6, 2}}, {{4, 2}}}, false);
    FakeMover mover(v);
    mover.atRunEnd = atRunEnd;
    DefragContext ctx(v.s, mover);
    ResetPlacementState(ctx);
    EXPECT_TRUE(DefragFiles(ctx, false, false));
    ASSERT_EQ(v.RunsOf(1).size(), 1u);
    EXPECT_EQ(v.RunsOf(1)[0].first, atRunEnd ? 38 : 8);
    ExpectConsistent(v);
  }
}

TEST(DefragPass, FilesNoRunCanHoldAreGivenUpWhenThePassEnds) {
  // Two fragmented files whose pieces alternate with 3-cluster holes: the
  // free space (24 clusters) exceeds either file, but every hole lies
  // between their own pieces and packing never moves a fragmented file.
  std::vector<std::pair<std::int32_t, std::int32_t>> a, b;
  for (std::int32_t c = 2; c + 6 <= 50; c += 6) {
    a.push_back({c, 2});
    b.push_back({c + 5, 1});
  }
  Volume v(48, {a, b}, false);
  FakeMover mover(v);
  EXPECT_EQ(RunDefrag(v, mover), 0);
  EXPECT_TRUE(mover.moves.empty());
  EXPECT_EQ(GiveUpUnplaceableFiles(v.s), 2);
  for (std::int32_t i = 1; i <= 2; ++i) {
    const std::uint32_t flags = v.s.File(i).Flags;
    EXPECT_NE(flags & KeepInPlace, 0u) << "file " << i;
    EXPECT_NE(flags & Fragmented, 0u) << "file " << i;
  }
  // Still fragmented, but fixed: nothing is left for another pass to try.
  EXPECT_EQ(v.s.FragmentedLeft, 0);
  EXPECT_EQ(v.s.FragmentedFixed, 2);
  EXPECT_EQ(CountMovableFragmented(v.s), 0);
  ASSERT_EQ(v.ui.listed.size(), 2u);
  for (const auto& line : v.ui.listed) EXPECT_EQ(line.tag, '1');
  ExpectConsistent(v);
}

TEST(DefragPass, OnlyFilesWithoutAnyRunAreGivenUp) {
  // One hole of 6 clusters: the 4-cluster fragmented file fits it, the
  // 8-cluster one fits nowhere.
  Volume v(30, {{{2, 2}, {10, 2}}, {{4, 4}, {12, 4}}, {{8, 2}}, {{16, 10}}}, false);
  v.s.FileTable[3].Flags |= Unmovable;
  v.s.FileTable[4].Flags |= Unmovable;
  EXPECT_EQ(GiveUpUnplaceableFiles(v.s), 1);
  EXPECT_EQ(v.s.FileTable[1].Flags & KeepInPlace, 0u);
  EXPECT_NE(v.s.FileTable[2].Flags & KeepInPlace, 0u);
  EXPECT_EQ(v.s.FragmentedLeft, 1);
  // Outside the move phases nothing is given up.
  Volume idle(30, {{{2, 2}, {10, 2}}, {{4, 4}, {12, 4}}, {{8, 2}}, {{16, 10}}}, false);
  idle.s.MovePhaseActive = false;
  EXPECT_EQ(GiveUpUnplaceableFiles(idle.s), 0);
  EXPECT_EQ(idle.s.FileTable[2].Flags & KeepInPlace, 0u);
}

TEST(DefragPass, FileWhoseMovesFailIsGivenUpOnTheSecondFailure) {
  Volume v(30, {{{2, 2}, {10, 2}}, {{5, 3}}}, false);
  FakeMover mover(v);
  mover.failing.insert(1);
  DefragContext ctx(v.s, mover);
  ResetPlacementState(ctx);
  EXPECT_FALSE(MoveFile(ctx, 1, 20, false));
  EXPECT_EQ(v.s.FileTable[1].Flags & KeepInPlace, 0u);  // one failure is forgiven
  EXPECT_TRUE(v.ui.listed.empty());
  EXPECT_FALSE(MoveFile(ctx, 1, 20, false));
  const FileEntry& f = v.s.FileTable[1];
  EXPECT_NE(f.Flags & KeepInPlace, 0u);
  EXPECT_NE(f.Flags & Fragmented, 0u);
  EXPECT_EQ(v.s.FragmentedLeft, 0);
  EXPECT_EQ(v.s.FragmentedFixed, 1);
  EXPECT_EQ(v.s.MoveAttempts, 2);
  ASSERT_EQ(v.ui.listed.size(), 1u);
  EXPECT_EQ(v.ui.listed[0].tag, '1');
  EXPECT_EQ(v.ui.listed[0].index, 1);
  // Given up: the pass never tries it again.
  mover.calls = 0;
  RunDefrag(v, mover);
  EXPECT_TRUE(std::none_of(mover.moves.begin(), mover.moves.end(), [](auto& m) { return m.first == 1; }));
  EXPECT_EQ(v.s.FragmentedCount, 1);
  ExpectConsistent(v);
}

TEST(DefragPass, EveryFailingFileIsRecognisedOnItsSecondFailure) {
  // More failing files than any small fixed list could remember, failing
  // in turn so that each first failure lies far back when its second comes.
  std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> files;
  for (std::int32_t i = 0; i < 20; ++i) files.push_back({{2 + i * 4, 1}, {3 + i * 4 + 1, 1}});
  Volume v(120, files, false);
  FakeMover mover(v);
  for (std::int32_t i = 1; i <= 20; ++i) mover.failing.insert(i);
  DefragContext ctx(v.s, mover);
  ResetPlacementState(ctx);
  for (int round = 0; round < 2; ++round) {
    for (std::int32_t i = 1; i <= 20; ++i) EXPECT_FALSE(MoveFile(ctx, i, 100, false));
  }
  EXPECT_EQ(v.s.FragmentedFixed, 20);
  EXPECT_EQ(v.s.FragmentedLeft, 0);
  for (std::int32_t i = 1; i <= 20; ++i) EXPECT_NE(v.s.File(i).Flags & KeepInPlace, 0u);
}

TEST(DefragPass, RandomLayoutsEndWholeConsistentAndStable) {
  std::mt19937 rng(20261213);
  for (int round = 0; round < 200; ++round) {
    const std::int32_t clusters = 60 + static_cast<std::int32_t>(rng() % 140);
    std::vector<std::int32_t> owner(AsIndex(clusters) + 2, 0);
    const std::int32_t nFiles = 3 + static_cast<std::int32_t>(rng() % 15);
    std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> files;
    for (std::int32_t f = 0; f < nFiles; ++f) {
      std::vector<std::pair<std::int32_t, std::int32_t>> runs;
      const int pieces = 1 + static_cast<int>(rng() % 3);
      for (int p = 0; p < pieces; ++p) {
        const std::int32_t len = 1 + static_cast<std::int32_t>(rng() % 6);
        for (int tries = 0; tries < 30; ++tries) {
          // Files lie in the first 60 % of the volume, as on a drive with
          // room left at its end.
          const std::int32_t start =
              2 + static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(clusters * 6 / 10 - len));
          bool freeHere = true;
          for (std::int32_t c = start; c < start + len; ++c) freeHere = freeHere && owner[AsIndex(c)] == 0;
          bool touchesOwn = !runs.empty() && runs.back().first + runs.back().second == start;
          if (!freeHere || touchesOwn) continue;
          for (std::int32_t c = start; c < start + len; ++c) owner[AsIndex(c)] = f + 1;
          runs.push_back({start, len});
          break;
        }
      }
      if (!runs.empty()) files.push_back(runs);
    }
    const bool strategic = (round % 2) == 0;
    Volume v(clusters, files, strategic);
    FakeMover mover(v);
    RunDefrag(v, mover);
    SCOPED_TRACE(round);
    EXPECT_FALSE(v.s.Errors.ErrorOccurred);
    EXPECT_EQ(mover.refusedTargets, 0);
    ExpectConsistent(v);
    for (std::int32_t i = 1; i <= v.s.FileTableCount; ++i) {
      if ((v.s.File(i).Flags & KeepInPlace) == 0) {
        EXPECT_EQ(v.RunsOf(i).size(), 1u) << "file " << i;
      }
    }
    if (!strategic) {
      EXPECT_EQ(v.FreeRunsOnDisk().size(), 1u);
    }
    Volume again = v;
    again.s.Clock = &again.clock;
    again.s.Ui = &again.ui;
    for (std::int32_t i = 1; i <= again.s.FileTableCount; ++i) {
      again.s.File(i).Flags &= ~(Fragmented | KeepInPlace);
    }
    again.s.FragmentedLeft = 0;
    FakeMover mover2(again);
    if (!strategic) {
      EXPECT_EQ(RunDefrag(again, mover2), 0);
    }
  }
}

TEST(MoveBookkeeping, TakeFreeRunCountsTheFilesOwnRunAsTaken) {
  Volume v(20, {{{5, 3}}}, false);
  FakeMover mover(v);
  DefragContext ctx(v.s, mover);
  ResetPlacementState(ctx);
  const std::uint64_t t0 = v.clock.now;
  // 5..7 is the file's own chain, not listed free: taken, no waiting.
  EXPECT_TRUE(TakeFreeRun(ctx, 5, 3, 1));
  EXPECT_EQ(v.clock.now, t0);
  EXPECT_FALSE(v.s.Errors.ErrorOccurred);
  // A listed run is cut out of its slot.
  EXPECT_TRUE(TakeFreeRun(ctx, 10, 2, 1));
  EXPECT_FALSE(IsRangeFree(v.s, 10, 11));
}

TEST(MoveBookkeeping, MarkKeepInPlaceCountsFragmentedFilesAsFixedOnlyWhileMoving) {
  Volume v(20, {{{2, 2}, {6, 2}}, {{10, 1}}}, false);
  v.s.MovePhaseActive = false;
  MarkKeepInPlace(v.s, 1, "D:\\A.BIN");
  EXPECT_EQ(v.s.FileTable[1].Flags & KeepInPlace, 0u);
  v.s.MovePhaseActive = true;
  v.s.FileTable[1].Flags |= Excluded;
  MarkKeepInPlace(v.s, 1, "D:\\A.BIN");
  EXPECT_NE(v.s.FileTable[1].Flags & KeepInPlace, 0u);
  EXPECT_EQ(v.s.FileTable[1].Flags & Excluded, 0u);
  EXPECT_EQ(v.s.FragmentedLeft, 0);
  EXPECT_EQ(v.s.FragmentedFixed, 1);
  ASSERT_EQ(v.ui.listed.size(), 1u);
  EXPECT_EQ(v.ui.listed[0].tag, '1');
  // A deleted-looking path is not listed.
  MarkKeepInPlace(v.s, 2, std::string(1, static_cast<char>(0xE5)) + "X");
  EXPECT_EQ(v.ui.listed.size(), 1u);
}

TEST(ChooseFillerTest, ExactFillerFromAboveAndNothingFromBelow) {
  // Gap 4..5 (2 clusters); a 2-cluster file below it must not be chosen.
  Volume v(30, {{{2, 2}}, {{6, 3}}, {{12, 2}}, {{20, 2}}}, false);
  FakeMover mover(v);
  DefragContext ctx(v.s, mover);
  ResetPlacementState(ctx);
  BuildMovableByMask(v.s, 0, 0);
  BuildSizeClasses(v.s);
  bool exact = false;
  const std::int32_t f = ChooseFiller(ctx, 4, 2, true, false, exact);
  EXPECT_TRUE(exact);
  EXPECT_TRUE(f == 3 || f == 4) << f;
  // Nothing of exactly 5 clusters exists.
  EXPECT_EQ(ChooseFiller(ctx, 4, 5, true, false, exact), 0);
  // Not exact: a 3-cluster gap at 9 takes a 2-cluster file from above it,
  // never the 3-cluster file below.
  const std::int32_t partial = ChooseFiller(ctx, 9, 3, false, false, exact);
  EXPECT_TRUE(partial == 3 || partial == 4) << partial;
  EXPECT_FALSE(exact);
  EXPECT_EQ(ctx.p.BestSize, 2);
  // Removal unlinks the choice from its class: it is not offered again.
  const std::int32_t taken = ChooseFiller(ctx, 4, 2, true, true, exact);
  const std::int32_t next = ChooseFiller(ctx, 4, 2, true, true, exact);
  EXPECT_NE(taken, 0);
  EXPECT_NE(next, 0);
  EXPECT_NE(taken, next);
  EXPECT_EQ(ChooseFiller(ctx, 4, 2, true, true, exact), 0);
}

TEST(ChooseFillerTest, SizeLimitIsInClustersOnLargeClusterVolumes) {
  // 32 KB clusters: MaxFileClusters is 65535, far below the sector count of
  // a 2000-cluster file; that file still fills a 2000-cluster gap.
  Volume v(5000, {{{2, 10}}, {{3000, 2000}}}, false);
  v.s.SectorsPerCluster = 64;
  v.s.BytesPerCluster = 32768;
  v.s.MaxFileClusters = 0x7FFFFFFF / 32768;
  for (std::int32_t i = 1; i <= v.s.FileTableCount; ++i) v.s.File(i).SizeSectors *= 64;
  FakeMover mover(v);
  DefragContext ctx(v.s, mover);
  ResetPlacementState(ctx);
  BuildMovableByMask(v.s, 0, 0);
  BuildSizeClasses(v.s);
  bool exact = false;
  EXPECT_EQ(ChooseFiller(ctx, 12, 2000, true, false, exact), 2);
  EXPECT_TRUE(exact);
}

namespace {

using Runs = std::vector<std::pair<std::int32_t, std::int32_t>>;

struct SlideCase {
  const char* name;
  std::vector<Runs> files;   // file i + 1's runs
  std::set<std::int32_t> unmovable;
  Runs freeAfter;            // the free runs the step leaves (40 clusters: 2..41)
  std::map<std::int32_t, std::int32_t> startAfter;  // where some files end up
  std::set<std::int32_t> untouched;                 // files the step must not move
};

class SlideFilesOverHolesCases : public ::testing::TestWithParam<SlideCase> {};

TEST_P(SlideFilesOverHolesCases, CarriesHolesUpAndPutsParkedFilesBack) {
  const SlideCase& c = GetParam();
  Volume v(40, c.files, false);
  for (std::int32_t f : c.unmovable) v.s.File(f).Flags |= Unmovable;
  FakeMover mover(v);
  DefragContext ctx(v.s, mover);
  ResetPlacementState(ctx);
  SlideFilesOverHoles(ctx, false);
  ExpectConsistent(v);
  EXPECT_EQ(v.FreeRunsOnDisk(), c.freeAfter);
  for (std::int32_t i = 1; i <= v.s.FileTableCount; ++i) {
    if (!(v.s.File(i).Flags & Fragmented)) {
      EXPECT_EQ(v.RunsOf(i).size(), 1u) << "file " << i;
    }
  }
  for (const auto& [file, start] : c.startAfter) EXPECT_EQ(v.s.File(file).FirstCluster, start) << "file " << file;
  std::map<std::int32_t, int> movesOf;
  for (const auto& [file, target] : mover.moves) ++movesOf[file];
  for (std::int32_t file : c.untouched) EXPECT_EQ(movesOf[file], 0) << "file " << file;
  for (const auto& [file, n] : movesOf) EXPECT_LE(n, 2) << "file " << file;
}

// A one-cluster hole at 5 below three-cluster files: the first is parked at
// the end, the others slide down one by one into the longer hole that
// leaves, and the parked one comes back last, above them.
const SlideCase kParked{"ParkedFileComesBack",
                        {{{2, 3}}, {{6, 3}}, {{9, 3}}, {{12, 3}}},
                        {},
                        {{14, 28}},
                        {{2, 11}, {3, 5}, {4, 8}},
                        {1}};
// A three-cluster hole and a three-cluster file higher up: it fills the
// hole, and the files between stay where they are.
const SlideCase kExact{"ExactFillerSkipsTheFilesBetween",
                       {{{2, 3}}, {{8, 4}}, {{12, 4}}, {{16, 3}}},
                       {},
                       {{16, 26}},
                       {{4, 5}},
                       {1, 2, 3}};
// The way up is barred by a file that may not move: the parked file comes
// back and the hole stays right below that file.
const SlideCase kBarred{"HoleStopsBelowAFileThatStays",
                        {{{2, 3}}, {{6, 3}}, {{9, 2}}, {{11, 3}}},
                        {3},
                        {{8, 1}, {14, 28}},
                        {{2, 5}},
                        {1, 3, 4}};
// The one-cluster hole at 5 is filled from the top (file 4), which carries
// it straight to the free space over the two-cluster hole at 8: that one is
// still closed afterwards (file 3 parked and put back).
const SlideCase kJumped{"RunsAJumpPassedOverStillClose",
                        {{{2, 3}}, {{6, 2}}, {{10, 3}}, {{13, 1}}},
                        {},
                        {{11, 31}},
                        {{4, 5}, {3, 8}},
                        {1, 2}};

INSTANTIATE_TEST_SUITE_P(Layouts, SlideFilesOverHolesCases, ::testing::Values(kParked, kExact, kBarred, kJumped),
                         [](const ::testing::TestParamInfo<SlideCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// A volume as years of use leave it: staying files of a few clusters with
// small holes between them, and fragmented files whose pieces lie among
// them; the upper part free.
std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> UsedVolume(std::int32_t clusters, std::uint32_t seed,
                                                                          std::int32_t usedPercent = 60) {
  std::mt19937 rng(seed);
  std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> files;
  constexpr std::size_t kFragmented = 40;
  std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> pieces(kFragmented);
  const std::int32_t used = clusters * usedPercent / 100;
  for (std::int32_t c = 2; c < used;) {
    const std::uint32_t kind = rng() % 8;
    const std::int32_t len = 1 + static_cast<std::int32_t>(rng() % (kind < 4 ? 8 : 5));
    if (kind < 4) {
      files.push_back({{c, len}});
    } else if (kind < 7) {
      pieces[rng() % kFragmented].push_back({c, len});
    }  // else a hole
    c += len;
  }
  for (auto& p : pieces) {
    if (p.empty()) continue;
    std::shuffle(p.begin(), p.end(), rng);  // chains need not run upward
    files.push_back(p);
  }
  return files;
}

struct PlacementRun {
  std::int64_t clusters = 0;
  int groups = 0;
  int mostMovesOfOneFile = 0;
  int waves = 0;
};

PlacementRun Place(const std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>>& files, std::int32_t clusters,
                   bool planned) {
  Volume v(clusters, files, false);
  v.s.PlannedPlacement = planned;
  FakeMover mover(v);
  RunDefrag(v, mover);
  EXPECT_FALSE(v.s.Errors.ErrorOccurred);
  for (std::int32_t i = 1; i <= v.s.FileTableCount; ++i) EXPECT_EQ(v.RunsOf(i).size(), 1u) << "file " << i;
  ExpectConsistent(v);
  const auto freeRuns = v.FreeRunsOnDisk();
  EXPECT_EQ(freeRuns.size(), 1u);
  if (!freeRuns.empty()) {
    EXPECT_EQ(freeRuns.back().first + freeRuns.back().second, v.s.LastCluster + 1);
  }
  std::map<std::int32_t, int> perFile;
  PlacementRun r;
  for (const auto& [file, target] : mover.moves) r.mostMovesOfOneFile = std::max(r.mostMovesOfOneFile, ++perFile[file]);
  r.clusters = mover.movedClusters;
  r.groups = mover.groups;
  r.waves = mover.waves;
  return r;
}

}  // namespace

// On volumes left fragmented by use, the planned placement ends as the
// standard one does (every file whole, the free space in one run at the
// end), moving each file at most twice and fewer clusters, in fewer groups
// of moves that must wait for each other's barriers: its moves go in
// waves, each as early as the moves it waits for allow.
TEST(PlannedPlacement, OnAUsedVolumeMovesLessAndInFewerGroupsThanTheStandardPlacement) {
  // Seed 4 has gaps the walk closes only with staying files from further
  // on (before that, the sweeps finished the plan and moved a file four
  // times), and blockers that take the free targets of held-back files.
  for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    constexpr std::int32_t kClusters = 6000;
    const auto files = UsedVolume(kClusters, seed);
    const PlacementRun standard = Place(files, kClusters, false);
    const PlacementRun planned = Place(files, kClusters, true);
    EXPECT_LE(planned.mostMovesOfOneFile, 2);
    EXPECT_LT(planned.clusters, standard.clusters);
    EXPECT_LT(planned.groups, standard.groups);
    // As few as these moves allow: one per link of the longest chain of
    // moves taking clusters another move left.
    EXPECT_EQ(planned.groups, planned.waves - 1);
  }
}

// A large fragmented file may go where it takes out a six-cluster staying
// file, or twenty one-cluster files with one-cluster gaps between them.
// Below both lie eight-cluster files with one-cluster gaps between them.
// Taking the twenty out costs more clusters at first, but they then fill
// those gaps and, with the two files past the packed end, the free space
// around the six-cluster file, exactly. Otherwise nothing fills the
// one-cluster gaps and the eight-cluster files around them move too.
TEST(PlannedPlacement, ALargeFileGoesWhereTheStayingFilesItTakesOutFillTheGapsLeft) {
  std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> files;
  for (std::int32_t c = 2; c < 92; c += 9) files.push_back({{c, 8}});
  files.push_back({{110, 6}});
  files.push_back({{131, 1}});
  for (std::int32_t c = 132; c < 172; c += 2) files.push_back({{c, 1}});
  files.push_back({{250, 20}, {272, 20}});  // the large fragmented file
  files.push_back({{200, 13}});             // past the packed end: must move
  files.push_back({{220, 10}});
  const PlacementRun planned = Place(files, 320, true);
  // The fragmented file, the files past the end and the twenty, once each
  // (judging places by staying clusters alone moved 127 clusters, the
  // fragmented file twice).
  EXPECT_EQ(planned.mostMovesOfOneFile, 1);
  EXPECT_EQ(planned.clusters, 40 + 13 + 10 + 20);
}

// With as many small files to move as there are gaps, a stretch of small
// staying files is no better a place than free space: the large file goes
// to the free stretch its size and the one-cluster files fill the gaps.
TEST(PlannedPlacement, WithoutAShortageOfSmallFilesALargeFileTakesTheFreeStretch) {
  std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> files;
  for (std::int32_t c = 2; c < 42; c += 2) files.push_back({{c, 1}});
  files.push_back({{42, 8}});
  files.push_back({{90, 10}});                       // after the free stretch 50..89
  files.push_back({{250, 20}, {272, 20}});            // the large fragmented file
  for (std::int32_t c = 150; c < 190; c += 2) files.push_back({{c, 1}});  // past the packed end
  const PlacementRun planned = Place(files, 320, true);
  EXPECT_EQ(planned.mostMovesOfOneFile, 1);
  EXPECT_EQ(planned.clusters, 40 + 20);
}

// Where the plan is the dearer (small volumes with few gaps the files to
// move fit exactly, on several of these seeds), the pass takes the
// standard placement's moves: over many used volumes, some nearly full,
// the planned placement never moves more clusters, and on some it moves
// fewer.
TEST(PlannedPlacement, NeverMovesMoreThanTheStandardPlacement) {
  int cheaper = 0;
  for (std::uint32_t seed = 1; seed <= 90; ++seed) {
    SCOPED_TRACE(seed);
    const std::int32_t clusters = 300 + static_cast<std::int32_t>(seed % 4) * 200;
    // The last third nearly full: the rehearsal runs out of room to park
    // on many of them.
    const auto files = UsedVolume(clusters, seed, seed > 60 ? 98 : 60);
    const PlacementRun standard = Place(files, clusters, false);
    const PlacementRun planned = Place(files, clusters, true);
    EXPECT_LE(planned.clusters, standard.clusters);
    cheaper += planned.clusters < standard.clusters;
  }
  EXPECT_GT(cheaper, 0) << "a cheaper plan must still be carried out";
}

// The model of a placement moves nothing on the volume and changes
// nothing of the pass's state, and predicts exactly what the placement
// then moves.
TEST(PlacementModel, PredictsThePlacementWithoutMovingAnything) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    Volume v(800, UsedVolume(800, seed), false);
    FakeMover mover(v);
    DefragContext ctx(v.s, mover);
    ResetPlacementState(ctx);
    const std::vector<std::int32_t> table = v.s.FatTable;
    const auto freeListed = v.FreeRunsListed();
    const std::int32_t fragmented = v.s.FragmentedLeft;
    const std::int64_t modelled = ModelledClusters(ctx, [](DefragContext& m) { StandardPlacement(m); });
    EXPECT_EQ(mover.calls, 0);
    EXPECT_EQ(v.s.FatTable, table);
    EXPECT_EQ(v.FreeRunsListed(), freeListed);
    EXPECT_EQ(v.s.FragmentedLeft, fragmented);
    EXPECT_EQ(v.s.MovedCount, 0);
    EXPECT_EQ(ctx.p.TotalMovedClusters, 0);
    StandardPlacement(ctx);
    EXPECT_GT(mover.movedClusters, 0);
    EXPECT_EQ(mover.movedClusters, modelled);
    EXPECT_EQ(v.s.FragmentedLeft, 0);
    ExpectConsistent(v);
  }
}
