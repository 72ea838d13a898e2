#include <gtest/gtest.h>

#include "engine/SizeClass.h"
#include "engine/StartLists.h"

using namespace zarnix::engine;

TEST(SizeClass, ClassLimitsAtTheBoundaries) {
  EngineState s;
  FillSizeClassLimits(s);
  struct Case { std::int64_t clusters; std::int32_t limit; };
  const Case cases[] = {{1, 1}, {64, 64}, {65, 128}, {128, 128}, {129, 256}, {200, 256},
                        {1 << 24, 1 << 24}, {(1 << 24) + 1, 1 << 24 /* last class */}};
  for (const Case& c : cases) {
    EXPECT_EQ(s.SizeClassLimit[SizeClassFor(s, c.clusters)], c.limit) << c.clusters;
  }
  EXPECT_EQ(SizeClassFor(s, (1 << 24) + 1), kSizeClassCount);
}

TEST(SizeClass, ClassesKeepFilesInDescendingStartOrder) {
  EngineState s;
  s.SectorsPerCluster = 1;
  s.FileTable.resize(1);
  for (std::int32_t start : {100, 40, 300, 70}) AddFileEntry(s, FileEntry{start, 3, 0, 0});
  AddFileEntry(s, FileEntry{500, 3, 0, PagingFile});  // never bucketed
  BuildMovableByMask(s, 0, 0);
  BuildSizeClasses(s);
  auto members = [&] {
    std::vector<std::int32_t> starts;
    for (std::int32_t f = s.SizeClassHead[3]; f != 0; f = s.SizeClassNext[f]) {
      starts.push_back(s.FileTable[f].FirstCluster);
    }
    return starts;
  };
  EXPECT_EQ(members(), (std::vector<std::int32_t>{300, 100, 70, 40}));
  // File 1 (start 100) moves to 50: re-link it in its new place.
  ASSERT_TRUE(RemoveAndReinsert(s, 1, true, false));
  s.FileTable[1].FirstCluster = 50;
  RemoveAndReinsert(s, 1, false, true);
  EXPECT_EQ(members(), (std::vector<std::int32_t>{300, 70, 50, 40}));
  EXPECT_FALSE(RemoveAndReinsert(s, 5, true, false)) << "paging file is in no class";
}

TEST(StartLists, FileAtClusterIgnoresStaleStartsAndPrefersTheMoveLog) {
  EngineState s;
  s.SectorsPerCluster = 1;
  s.FileTable.resize(1);
  AddFileEntry(s, FileEntry{10, 1, 0, 0});
  AddFileEntry(s, FileEntry{20, 1, 0, 0});
  BuildMovableByMask(s, 0, 0);
  EXPECT_EQ(FileAtCluster(s, 20), 2);
  s.FileTable[2].FirstCluster = 5;  // moved away; the list still says 20
  EXPECT_EQ(FileAtCluster(s, 20), 0);
}
