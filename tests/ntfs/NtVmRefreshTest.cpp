// The step before the folder step of stage 1 on a FAT drive under XP: the
// new paging file's block is opened once and the free space read again,
// under "Refreshing"; a block that cannot be opened ends the pass.
#include <gtest/gtest.h>

#include "engine/FreeSegments.h"
#include "engine/MapModel.h"
#include "ntfs/NtMover.h"
#include "ntfs/NtVmRefresh.h"
#include "ntfs/VolumeBitmap.h"
#include "tests/ntfs/NtMoverScriptedVolume.h"
#include "tests/support/FakeClock.h"

namespace zarnix::ntfs {
namespace {

using testing::kClusters;

// Records only the caption of each progress phase, in order, so a test can tell whether the
// refresh ran and what phase followed it.
class PhaseUi final : public engine::EngineUi {
 public:
  std::vector<std::string> phases;
  void SetProgressPhase(const std::string& caption, const std::string&, const std::string&) override {
    phases.push_back(caption);
  }
};

class VmRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s = engine::EngineState{};
    volume = testing::ScriptedVolume{};
    ui.phases.clear();
    s.Ui = &ui;
    testing::PrepareScriptedPass(s, clock, {"D:", false, kClusters, 64});
    volume.Place("\\boot", {{0, 16}});
    volume.Place("\\PAGEFILE.NEW", {{40, 10}});
    n.Volume = &volume;
    s.FileNames = {"", "PAGEFILE.NEW"};
    s.FileTable.resize(2);
    s.FileTable[1].FirstCluster = 40;
    s.FileTable[1].SizeSectors = 10;
    s.FileTableCount = 1;
    s.NewPagingFileIndex = 1;
    s.VmStage = 1;
    s.FragmentedFolders = 1;
    // The bitmap and free list are built before clusters 100 to 109 are marked used, so the list
    // stays stale until something reads the free space again.
    ASSERT_TRUE(LoadVolumeBitmap(s, n));
    BuildFreeList(s, n);
    // Something the pass has not seen takes clusters after the bitmap was read.
    for (std::size_t c = 100; c < 110; ++c) volume.used[c] = true;
  }
  // True once cluster 105 lies in no free slot, meaning the free list has been rebuilt since those
  // clusters were taken.
  bool FreeListSeesTheChange() { return engine::FindFreeSlotContaining(s, 105) == 0; }

  platform::FakeClock clock{1000};
  PhaseUi ui;
  engine::EngineState s;
  NtfsState n;
  testing::ScriptedVolume volume;
};

// When every condition holds, the free space is reread under "Refreshing", the caption then
// returns to "Defragmenting", and the pass goes on.
TEST_F(VmRefreshTest, OpensTheBlockAndReadsTheFreeSpaceAgainUnderRefreshing) {
  NtMoveBackend backend(s, n);
  engine::DefragContext ctx(s, backend);
  ASSERT_FALSE(FreeListSeesTheChange());
  EXPECT_TRUE(RefreshBeforeFolderStep(ctx, n));
  EXPECT_EQ(ui.phases, (std::vector<std::string>{"Refreshing", "Defragmenting"}));
  EXPECT_TRUE(FreeListSeesTheChange());
  EXPECT_FALSE(s.Errors.CancelRequested);
}

// Each case breaks exactly one condition; the step must then succeed without showing any phase and
// leave the free list stale.
TEST_F(VmRefreshTest, OnlyStageOneOfAFatDriveUnderXpWithFoldersWaitingAndABlockPlaced) {
  const struct {
    const char* name;
    void (*change)(engine::EngineState&);
  } cases[] = {
      {"stage 2", [](engine::EngineState& st) { st.VmStage = 2; }},
      {"NTFS", [](engine::EngineState& st) { st.IsNtfs = true; }},
      {"Windows 2000", [](engine::EngineState& st) { st.IsWinXP = false; }},
      {"no fragmented folder", [](engine::EngineState& st) { st.FragmentedFolders = 0; }},
      {"empty block", [](engine::EngineState& st) { st.FileTable[1].FirstCluster = 0; }},
      {"no block", [](engine::EngineState& st) { st.NewPagingFileIndex = 0; }},
  };
  for (const auto& c : cases) {
    // SetUp is run again for each case so that the changes do not pile up; it resets every member
    // itself, which is why it assigns fresh values rather than relying on construction.
    SetUp();
    c.change(s);
    NtMoveBackend backend(s, n);
    engine::DefragContext ctx(s, backend);
    EXPECT_TRUE(RefreshBeforeFolderStep(ctx, n)) << c.name;
    EXPECT_TRUE(ui.phases.empty()) << c.name;
    EXPECT_FALSE(FreeListSeesTheChange()) << c.name;
  }
}

TEST_F(VmRefreshTest, ABlockThatCannotBeOpenedEndsThePass) {
  // Removing the file from the scripted volume makes opening the block fail after "Refreshing" has
  // already been shown.
  volume.files.erase("\\PAGEFILE.NEW");
  NtMoveBackend backend(s, n);
  engine::DefragContext ctx(s, backend);
  EXPECT_FALSE(RefreshBeforeFolderStep(ctx, n));
  EXPECT_EQ(s.Errors.ErrorText, "The file cannot be opened.");
  EXPECT_EQ(s.Errors.ErrorSource, "DP");
  // The failure also sets the cancel flag, which is what ends the pass rather than only reporting
  // an error.
  EXPECT_TRUE(s.Errors.CancelRequested);
  EXPECT_EQ(ui.phases, (std::vector<std::string>{"Refreshing"}));
}

}  // namespace
}  // namespace zarnix::ntfs
