// Where the virtual memory setup's zone goes on a FAT drive: from cluster
// 2, slid past the runs of files that cannot move, and only those.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/IndexCast.h"
#include "engine/Placement.h"
#include "engine/VmZone.h"

using namespace zarnix::engine;

namespace {

using Runs = std::vector<std::pair<std::int32_t, std::int32_t>>;

struct ZoneFile {
  std::uint32_t flags;
  Runs runs;
};

// Reads each file's runs from the fixture; nothing moves.
class FixedLayout final : public MoveBackend {
 public:
  explicit FixedLayout(std::vector<ZoneFile> files) : files_(std::move(files)) {}
  bool ReadRuns(std::int32_t file, RunList& runs) override {
    runs.Clear();
    if (file < 1 || static_cast<std::size_t>(file) > files_.size()) return false;
    for (const auto& [start, length] : files_[AsIndex(file) - 1].runs) runs.Add(start, length);
    return runs.Count() > 0;
  }
  bool BeforeMove() override { return true; }
  bool MoveData(std::int32_t, std::int32_t, std::int32_t) override { return false; }
  bool ClusterIsFree(std::int32_t) override { return false; }
  void RebuildFreeSegments() override {}

 private:
  std::vector<ZoneFile> files_;
};

// A FAT16 drive of 1000 clusters of 64 KB (16 to the megabyte) and a 4 MB
// paging file asked for: the zone is 64 clusters, from cluster 2.
struct ZoneCase {
  const char* what;
  std::vector<ZoneFile> files;
  bool reserved;
  std::int32_t start;
};

TEST(VmZone, SlidesPastFilesThatCannotMoveAndOnlyThose) {
  const ZoneCase cases[] = {
      {"nothing fixed", {{0, {{10, 5}}}}, true, 2},
      {"the only fixed file lies above the zone", {{Unmovable, {{300, 4}}}}, true, 2},
      // The zone keeps its length and starts past the run, so the new
      // paging file is never split around a cluster nothing can move.
      {"a fixed file inside the zone", {{Unmovable, {{20, 4}}}}, true, 24},
      {"a file given up for this pass", {{KeepInPlace, {{30, 2}}}}, true, 32},
      {"every run of a fixed file in pieces", {{Unmovable | Fragmented, {{20, 2}, {80, 3}}}}, true, 83},
      // The setup warns that excluded files may be moved: it clears them
      // out of the zone like any other file, so they do not push it.
      {"an excluded file inside the zone", {{Excluded, {{10, 8}}}}, true, 2},
      {"an excluded file behind a fixed one", {{Unmovable, {{20, 4}}}, {Excluded, {{40, 8}}}}, true, 24},
      {"no room before the end of the drive", {{Unmovable, {{950, 4}}}, {Unmovable, {{20, 900}}}}, false, 0},
  };
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.what);
    EngineState s;
    s.BytesPerSector = 512;
    s.SectorsPerCluster = 128;
    s.BytesPerCluster = 65536;
    s.ClusterCount = 1000;
    s.LastCluster = 1001;
    s.NoMoveMask = kInitialNoMoveMask;
    s.Vm.NewPagingMB = 4;
    s.FileTable.assign(c.files.size() + 1, FileEntry{});
    s.FileTableCount = static_cast<std::int32_t>(c.files.size());
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      FileEntry& e = s.FileTable[i + 1];
      e.Flags = c.files[i].flags;
      e.FirstCluster = c.files[i].runs.front().first;
      for (const auto& run : c.files[i].runs) e.SizeSectors += run.second * s.SectorsPerCluster;
    }
    FixedLayout layout(c.files);
    DefragContext ctx(s, layout);
    EXPECT_EQ(ReserveZone(ctx, false, false), c.reserved);
    EXPECT_EQ(s.Errors.NoSpace, !c.reserved);
    if (c.reserved) {
      EXPECT_EQ(s.ReservedZoneStart, c.start);
      EXPECT_EQ(s.ReservedZoneEnd, c.start + 64);
    }
  }
}

}  // namespace
