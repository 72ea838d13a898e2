// Building the start lists counts the fragmented folders left to the
// folder step, which exists only for FAT volumes under NT.
#include "engine/StartLists.h"

#include <gtest/gtest.h>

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
