// Building the start lists counts the fragmented folders left to the
// folder step, which exists only for FAT volumes under NT.
#include "engine/StartLists.h"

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
