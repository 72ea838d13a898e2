// Building the start lists counts the fragmented folders left to the
// folder step, which exists only for FAT volumes under NT.
#include "engine/StartLists.h"

#include "engine/FreeSegments.h"
#include "engine/SizeClass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace zarnix::engine {
namespace {

struct FolderCountCase {
  const char* name;
  bool winNt, ntfs;
  std::uint32_t extraFlags;
  std::int32_t expected;
};

class FragmentedFolderCount : public ::testing::TestWithParam<FolderCountCase> {};

TEST_P(FragmentedFolderCount, OnlyMovableFoldersOnFatUnderNt) {
  const FolderCountCase& c = GetParam();
  EngineState s;
  s.IsWinNT = c.winNt;
  s.IsNtfs = c.ntfs;
  s.NoMoveMask = kInitialNoMoveMask;
  if (c.winNt && !c.ntfs) s.NoMoveMask |= Folder;  // as the pass sets it there
  s.FileTable.assign(3, FileEntry{});
  s.FileTableCount = 2;
  s.FileTable[1] = FileEntry{};
  s.FileTable[1].FirstCluster = 10;
  s.FileTable[1].SizeSectors = 4;
  s.FileTable[1].Flags = Folder | Fragmented | c.extraFlags;
  s.FileTable[2].FirstCluster = 20;
  s.FileTable[2].SizeSectors = 4;
  s.FileTable[2].Flags = Folder;  // whole: never counted
  BuildFragmentedByStart(s);
  EXPECT_EQ(s.FragmentedFolders, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, FragmentedFolderCount,
    ::testing::Values(FolderCountCase{"FatUnderNt", true, false, 0, 1},
                      FolderCountCase{"FatUnderNtKeptInPlace", true, false, KeepInPlace, 0},
                      FolderCountCase{"FatUnderNtUnmovable", true, false, Unmovable, 0},
                      FolderCountCase{"FatOn9x", false, false, 0, 0},
                      FolderCountCase{"Ntfs", true, true, 0, 0}),
    [](const ::testing::TestParamInfo<FolderCountCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarnix::engine

using namespace zarnix::engine;

// Long lists are sorted by counting passes: the order must be SortPairs'
// (cluster, then file), equal starts and starts far apart included.
TEST(StartLists, LongListsComeInTheOrderSortPairsGives) {
  std::mt19937 rng(11);
  EngineState s;
  s.SectorsPerCluster = 1;
  s.FileTable.resize(1);
  for (int i = 0; i < 20000; ++i) {
    const int pick = std::uniform_int_distribution<int>(0, 9)(rng);
    // Mostly distinct starts, some shared, some beyond 65,535 and near the top.
    const std::int32_t start = pick < 6   ? std::uniform_int_distribution<std::int32_t>(2, 5000000)(rng)
                               : pick < 9 ? std::uniform_int_distribution<std::int32_t>(2, 40)(rng)
                                          : std::uniform_int_distribution<std::int32_t>(0x7FFF0000, 0x7FFFFFFF)(rng);
    AddFileEntry(s, FileEntry{start, 1, 0, 0});
  }
  BuildMovableByMask(s, 0, 0);
  std::vector<ClusterFilePair> expected = s.MovableByStart;
  std::shuffle(expected.begin(), expected.end(), rng);
  SortPairs(expected, expected.size());
  ASSERT_EQ(s.MovableByStart.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(s.MovableByStart[i].Cluster, expected[i].Cluster) << i;
    ASSERT_EQ(s.MovableByStart[i].FileIndex, expected[i].FileIndex) << i;
  }
}

// The packing's rounds refresh MovableByStart and the size classes from the
// files recorded as changed. After any mix of moves, fragmented files made
// whole, fillers taken out of their classes (and put back), and the first
// free run moving up or down, the refreshed list and classes must be the
// ones a build from scratch gives. Starts are drawn from a narrow range so
// that equal starts (ordered by file) occur.
TEST(StartLists, RefreshedPackingListsAreTheFullBuilds) {
  for (const std::uint32_t seed : {11u, 12u, 13u, 14u}) {
    std::mt19937 rng(seed);
    EngineState s;
    s.SectorsPerCluster = 1;
    s.LastCluster = 5000;
    s.FileTable.resize(1);
    const auto anyStart = [&] { return std::uniform_int_distribution<std::int32_t>(2, 1500)(rng); };
    for (int i = 0; i < 500; ++i) {
      const std::uint32_t flags = std::uniform_int_distribution<int>(0, 9)(rng) == 0 ? Fragmented : 0;
      AddFileEntry(s, FileEntry{anyStart(), std::uniform_int_distribution<std::int32_t>(1, 3)(rng), 0, flags});
    }
    std::int32_t freeAt = 100;
    const auto placeFreeRun = [&] {
      ClearFreeSegments(s);
      AppendFreeSegment(s, freeAt, 5);
    };
    placeFreeRun();
    RefreshMovableForPacking(s, 0, kMaxInt32, kMaxInt32);
    BuildSizeClasses(s);
    int refreshes = 0;
    for (int round = 0; round < 60; ++round) {
      for (int op = std::uniform_int_distribution<int>(1, 40)(rng); op > 0; --op) {
        const std::int32_t f = std::uniform_int_distribution<std::int32_t>(1, s.FileTableCount)(rng);
        switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
          case 0:  // a move, as MoveFile records it; a fragmented file is whole after it
            NoteFileChanged(s, f);
            RemoveAndReinsert(s, f, true, false);
            s.File(f).FirstCluster = anyStart();
            s.File(f).Flags &= ~Fragmented;
            if (std::uniform_int_distribution<int>(0, 1)(rng) == 0) RemoveAndReinsert(s, f, false, true);
            break;
          case 1: {  // a filler taken from the head of its class, maybe put back unmoved
            const std::int32_t cls = std::uniform_int_distribution<std::int32_t>(1, 3)(rng);
            const std::int32_t head = s.SizeClassHead[AsIndex(cls)];
            if (head == 0) break;
            UnlinkFromClass(s, cls, head, 0);
            if (std::uniform_int_distribution<int>(0, 1)(rng) == 0) InsertInClass(s, cls, head);
            break;
          }
          default:  // the first free run moves up, now and then down
            freeAt = std::max(2, freeAt + std::uniform_int_distribution<std::int32_t>(-20, 60)(rng));
            placeFreeRun();
            break;
        }
      }
      RefreshMovableForPacking(s, 0, kMaxInt32, kMaxInt32);
      refreshes += s.Packing.classDiff ? 1 : 0;
      BuildSizeClasses(s);
      EngineState full = s;
      full.Packing = {};
      BuildMovableForPacking(full, 0, kMaxInt32, kMaxInt32);
      BuildSizeClasses(full);
      ASSERT_EQ(s.MovableByStart.size(), full.MovableByStart.size()) << seed << " round " << round;
      for (std::size_t i = 0; i < s.MovableByStart.size(); ++i) {
        ASSERT_EQ(s.MovableByStart[i].Cluster, full.MovableByStart[i].Cluster) << seed << " round " << round;
        ASSERT_EQ(s.MovableByStart[i].FileIndex, full.MovableByStart[i].FileIndex) << seed << " round " << round;
      }
      ASSERT_EQ(s.SizeClassHead, full.SizeClassHead) << seed << " round " << round;
      ASSERT_EQ(s.SizeClassNext, full.SizeClassNext) << seed << " round " << round;
      ASSERT_EQ(s.SizeClassPrev, full.SizeClassPrev) << seed << " round " << round;
      ASSERT_EQ(s.SizeClassLinked, full.SizeClassLinked) << seed << " round " << round;
      for (std::int32_t cls = 1; cls <= 3; ++cls) {
        ASSERT_EQ(s.SizeClassIndex.Members(cls), full.SizeClassIndex.Members(cls)) << seed << " class " << cls;
      }
    }
    EXPECT_GT(refreshes, 20) << "most rounds must take the refresh, not the full build";
  }
}
