#include <gtest/gtest.h>

#include <functional>

#include "engine/VolumePass.h"

using namespace zarnix;
using namespace zarnix::engine;

namespace {

struct LogUi : EngineUi {
  std::vector<std::string> log;
  int noticeShown = 0;
  void AddLogLine(const std::string& line) override { log.push_back(line); }
  void ShowWrittenNotice(bool show) override { noticeShown += show ? 1 : 0; }
};

// A volume of 100 clusters, 2 of them in one fragmented file, 10 free.
struct FakeBackend : VolumeBackend {
  int identifyCalls = 0, walkCalls = 0, releaseCalls = 0;
  std::function<bool(EngineState&)> walk = [](EngineState& s) {
    s.FileTable.assign(4, FileEntry{});
    s.FileTableCount = 3;
    s.FileTable[1] = FileEntry{10, 2, 0, Fragmented};
    s.FileTable[2] = FileEntry{20, 2, 0, Fragmented | Unmovable};
    s.FileTable[3] = FileEntry{30, 2, 0, Fragmented | Excluded};
    s.FileCount = 3;
    s.FragmentedFixed = 2;
    return true;
  };
  std::function<void(EngineState&)> onRelease = [](EngineState&) {};

  bool IdentifyVolume(EngineState& s, bool) override {
    ++identifyCalls;
    s.FileSystemName = "FAT";
    s.SectorsPerCluster = 1;
    s.ClusterCount = 100;
    s.LastCluster = 101;
    return true;
  }
  bool ReadFat(EngineState& s) override {
    s.FreeClusters = 10;
    return true;
  }
  std::int32_t FindFileChain(EngineState&, const std::string&, RunList&) override { return 0; }
  bool ScanFat(EngineState& s) override {
    s.ChainCount = 7;
    s.FragmentedCount = 4;  // one more chain than the walk will find movable or fixed
    return true;
  }
  bool WalkFolders(EngineState& s) override {
    ++walkCalls;
    return walk(s);
  }
  void ReleaseDrive(EngineState& s) override {
    ++releaseCalls;
    onRelease(s);
  }
};

struct RecordingMoves : MovePhases {
  std::int32_t fragmentedLeftSeen = -1;
  void DefragPass(EngineState& s) override { fragmentedLeftSeen = s.FragmentedLeft; }
};

}  // namespace

TEST(VolumePass, QuickMapLogsOnlyFreeSpaceAndChains) {
  EngineState s;
  LogUi ui;
  s.Ui = &ui;
  s.DriveName = "C:";
  FakeBackend backend;
  PassServices services{&backend};
  VolumePass(s, services);
  EXPECT_EQ(backend.walkCalls, 0);
  EXPECT_EQ(ui.log, (std::vector<std::string>{"C: FAT volume = 50KB", "Free space = 5KB", "Files and folders = 7"}));
  EXPECT_FALSE(s.Errors.ErrorOccurred);
}

TEST(VolumePass, UnidentifiedDriveLogsTheTextAndStops) {
  struct Failing : FakeBackend {
    bool IdentifyVolume(EngineState& s, bool) override {
      s.Errors.ErrorText = "Invalid media ";
      ErrTrap(s.Errors, "ID", 0);
      return false;
    }
  } backend;
  EngineState s;
  LogUi ui;
  s.Ui = &ui;
  s.FullAnalysis = true;
  PassServices services{&backend};
  VolumePass(s, services);
  EXPECT_EQ(ui.log, (std::vector<std::string>{"Invalid media "}));
  EXPECT_TRUE(s.Errors.CancelRequested);
  EXPECT_FALSE(s.Errors.ErrorOccurred);
  EXPECT_EQ(s.DiskTotalClusters, 0);
}

TEST(VolumePass, AWalkSpoiledByAWriteStartsOverWithTheNotice) {
  FakeBackend backend;
  auto normal = backend.walk;
  backend.walk = [&](EngineState& s) { return backend.walkCalls > 1 ? normal(s) : false; };
  EngineState s;
  LogUi ui;
  s.Ui = &ui;
  s.FullAnalysis = true;
  PassServices services{&backend};
  VolumePass(s, services);
  EXPECT_EQ(backend.identifyCalls, 2);
  EXPECT_EQ(ui.noticeShown, 1);
  EXPECT_FALSE(s.Errors.CancelRequested);
  EXPECT_EQ(s.FileCount, 3);
}

TEST(VolumePass, AStopPressedWhileThePassStartsOverIsHonoured) {
  FakeBackend backend;
  backend.walk = [](EngineState&) { return false; };  // always "drive written"
  backend.onRelease = [](EngineState& s) {
    s.Errors.UserCancel = true;
    s.Errors.CancelRequested = true;
  };
  EngineState s;
  s.FullAnalysis = true;
  PassServices services{&backend};
  VolumePass(s, services);
  EXPECT_EQ(backend.identifyCalls, 1);
  EXPECT_TRUE(s.Errors.CancelRequested);
}

TEST(VolumePass, FragmentedLeftCountsTheMovableFragmentedFilesListed) {
  FakeBackend backend;
  RecordingMoves moves;
  EngineState s;
  s.FullAnalysis = true;
  s.DefragRequested = true;
  PassServices services{&backend, &moves};
  VolumePass(s, services);
  // FragmentedCount - FragmentedFixed would say 2; one file is movable.
  EXPECT_EQ(moves.fragmentedLeftSeen, 1);
}

TEST(VolumePass, AFragmentedFileNoFreeRunHoldsEndsTheDefragmentFixed) {
  // The walk leaves no free run at all: the phases cannot place file 1.
  FakeBackend backend;
  RecordingMoves moves;
  EngineState s;
  s.FullAnalysis = true;
  s.DefragRequested = true;
  PassServices services{&backend, &moves};
  VolumePass(s, services);
  ASSERT_EQ(moves.fragmentedLeftSeen, 1);
  EXPECT_NE(s.FileTable[1].Flags & KeepInPlace, 0u);
  EXPECT_NE(s.FileTable[1].Flags & Fragmented, 0u);
  EXPECT_EQ(CountMovableFragmented(s), 0);
  EXPECT_EQ(s.FragmentedLeft, 0);
}
