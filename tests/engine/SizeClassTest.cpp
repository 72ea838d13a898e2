#include <gtest/gtest.h>

#include <random>

#include "engine/IndexCast.h"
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

// Leaving a class through the kept links must change the lists exactly as
// the walk along the class did: the same operations on a copy whose links
// are unknown (which walks) leave the same heads and links and answers.
TEST(SizeClass, LinkedRemovalLeavesTheListsTheWalkLeaves) {
  std::mt19937 rng(7);
  EngineState s;
  s.SectorsPerCluster = 1;
  s.FileTable.resize(1);
  for (int i = 0; i < 300; ++i) {
    const std::int32_t start = std::uniform_int_distribution<std::int32_t>(2, 5000)(rng);
    AddFileEntry(s, FileEntry{start, std::uniform_int_distribution<std::int32_t>(1, 4)(rng), 0, 0});
  }
  BuildMovableByMask(s, 0, 0);
  BuildSizeClasses(s);
  EngineState walked = s;
  walked.SizeClassPrev.clear();
  walked.SizeClassLinked.clear();
  auto any = [&] { return std::uniform_int_distribution<std::int32_t>(1, s.FileTableCount)(rng); };
  for (int step = 0; step < 3000; ++step) {
    const std::int32_t f = any();
    const int op = std::uniform_int_distribution<int>(0, 3)(rng);
    if (op == 0) {
      // A move: out of its class, a new start, back in (or left out).
      ASSERT_EQ(RemoveAndReinsert(s, f, true, false), RemoveAndReinsert(walked, f, true, false)) << step;
      const std::int32_t start = std::uniform_int_distribution<std::int32_t>(2, 5000)(rng);
      s.File(f).FirstCluster = walked.File(f).FirstCluster = start;
      if (std::uniform_int_distribution<int>(0, 2)(rng) != 0) {
        RemoveAndReinsert(s, f, false, true);
        RemoveAndReinsert(walked, f, false, true);
      }
    } else if (op == 1) {
      // Removed and reinserted in one call, as after a move that was logged.
      ASSERT_EQ(RemoveAndReinsert(s, f, true, true), RemoveAndReinsert(walked, f, true, true)) << step;
    } else if (op == 2) {
      // The head taken as a filler is.
      const std::int32_t cls = std::uniform_int_distribution<std::int32_t>(1, 4)(rng);
      const std::int32_t head = s.SizeClassHead[AsIndex(cls)];
      if (head == 0) continue;
      UnlinkFromClass(s, cls, head, 0);
      UnlinkFromClass(walked, cls, head, 0);
    } else {
      // A file whose size changed: out of the class of its old size, into
      // the class of its new one.
      ASSERT_EQ(RemoveAndReinsert(s, f, true, false), RemoveAndReinsert(walked, f, true, false)) << step;
      s.File(f).SizeSectors = walked.File(f).SizeSectors = std::uniform_int_distribution<std::int32_t>(1, 4)(rng);
      RemoveAndReinsert(s, f, false, true);
      RemoveAndReinsert(walked, f, false, true);
    }
    ASSERT_EQ(s.SizeClassHead, walked.SizeClassHead) << step;
    ASSERT_EQ(s.SizeClassNext, walked.SizeClassNext) << step;
  }
}

// Linking a file in through the ordered index must give the lists the walk
// from the head gives, ties of equal starts included (a file goes after
// every member of its start), and the index must keep holding the lists'
// order: the same operations on a copy that walks (its links unknown).
// Starts are drawn from a narrow range so that ties are common.
TEST(SizeClass, IndexedInsertLinksWhereTheWalkLinks) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    EngineState s;
    s.SectorsPerCluster = 1;
    s.FileTable.resize(1);
    auto anyStart = [&] { return std::uniform_int_distribution<std::int32_t>(2, 120)(rng); };
    for (int i = 0; i < 400; ++i) {
      AddFileEntry(s, FileEntry{anyStart(), std::uniform_int_distribution<std::int32_t>(1, 3)(rng), 0, 0});
    }
    BuildMovableByMask(s, 0, 0);
    BuildSizeClasses(s);
    EngineState walked = s;
    walked.SizeClassPrev.clear();
    walked.SizeClassLinked.clear();
    auto any = [&] { return std::uniform_int_distribution<std::int32_t>(1, s.FileTableCount)(rng); };
    for (int step = 0; step < 4000; ++step) {
      const std::int32_t f = any();
      const int op = std::uniform_int_distribution<int>(0, 2)(rng);
      if (op == 0) {
        ASSERT_EQ(RemoveAndReinsert(s, f, true, false), RemoveAndReinsert(walked, f, true, false)) << step;
        s.File(f).FirstCluster = walked.File(f).FirstCluster = anyStart();
        RemoveAndReinsert(s, f, false, true);
        RemoveAndReinsert(walked, f, false, true);
      } else if (op == 1) {
        // A filler taken from the middle of its class with the member
        // before it, as the filler search unlinks it, then put back.
        const std::int32_t cls = std::uniform_int_distribution<std::int32_t>(1, 3)(rng);
        std::int32_t pred = 0;
        std::int32_t member = s.SizeClassHead[AsIndex(cls)];
        for (int k = std::uniform_int_distribution<int>(0, 40)(rng); k > 0 && member != 0; --k) {
          pred = member;
          member = s.SizeClassNext[AsIndex(member)];
        }
        if (member == 0) continue;
        UnlinkFromClass(s, cls, member, pred);
        UnlinkFromClass(walked, cls, member, pred);
        if (std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
          InsertInClass(s, cls, member);
          InsertInClass(walked, cls, member);
        }
      } else {
        ASSERT_EQ(RemoveAndReinsert(s, f, true, true), RemoveAndReinsert(walked, f, true, true)) << step;
      }
      ASSERT_EQ(s.SizeClassHead, walked.SizeClassHead) << seed << " " << step;
      ASSERT_EQ(s.SizeClassNext, walked.SizeClassNext) << seed << " " << step;
    }
    ASSERT_TRUE(s.SizeClassIndex.Valid()) << "the walk was never needed";
    for (std::int32_t cls = 1; cls <= 3; ++cls) {
      std::vector<std::int32_t> listed;
      for (std::int32_t f = s.SizeClassHead[AsIndex(cls)]; f != 0; f = s.SizeClassNext[AsIndex(f)]) listed.push_back(f);
      EXPECT_EQ(s.SizeClassIndex.Members(cls), listed) << seed << " class " << cls;
    }
  }
}

// A member that moved without being linked anew (its start no longer the
// one the index holds) must not make an insert land elsewhere than the
// walk puts it: the walk takes over from then on.
TEST(SizeClass, AMemberMovedBehindTheIndexLeavesTheInsertToTheWalk) {
  EngineState s;
  s.SectorsPerCluster = 1;
  s.FileTable.resize(1);
  for (std::int32_t start : {10, 20, 30, 40}) AddFileEntry(s, FileEntry{start, 1, 0, 0});
  AddFileEntry(s, FileEntry{25, 1, 0, 0});
  BuildMovableByMask(s, 0, 0);
  BuildSizeClasses(s);
  ASSERT_TRUE(RemoveAndReinsert(s, 5, true, false));
  s.File(3).FirstCluster = 5;  // 30 -> 5, still linked between 40 and 20
  RemoveAndReinsert(s, 5, false, true);
  std::vector<std::int32_t> starts;
  for (std::int32_t f = s.SizeClassHead[1]; f != 0; f = s.SizeClassNext[AsIndex(f)]) {
    starts.push_back(s.File(f).FirstCluster);
  }
  // The walk stops at the first member below 25: the moved one.
  EXPECT_EQ(starts, (std::vector<std::int32_t>{40, 25, 5, 20, 10}));
  EXPECT_FALSE(s.SizeClassIndex.Valid());
}
