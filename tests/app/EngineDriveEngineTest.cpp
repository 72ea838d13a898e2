// The engine's VolumePass behind the window's engine interface, with a
// small FAT-like backend whose used clusters are known.
#include "app/EngineDriveEngine.h"

#include <QListWidget>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <optional>

#include "AppFakes.h"
#include "app/MapWidget.h"
#include "app/Zarn.h"
#include "engine/MapModel.h"
#include "infra/LogFile.h"
#include "infra/Settings.h"
#include "infra/WinVersion.h"
#include "platform/registry/MemoryRegistry.h"

namespace zarnix::app {
namespace {

// 1000 data clusters (2 .. 1001); clusters 2 .. usedEnd - 1 are in use.
class FakeFatBackend : public engine::VolumeBackend {
 public:
  // Clusters 2 .. 501 are used and 502 .. 1001 free, 500 of each, which is where the tests'
  // FreeClusters of 500 comes from.
  std::int32_t usedEnd = 502;
  int scans = 0;
  int walksToFail = 0;          // walks that fail as if the drive was written meanwhile
  Infra* nonFatalLog = nullptr;  // set: each walk records a file it could not query

  // Always succeeds, giving the fixed FAT32 geometry: LastCluster 1001 is the last of the 1000
  // data clusters numbered from 2.
  bool IdentifyVolume(engine::EngineState& s, bool) override {
    s.FileSystemName = "FAT32";
    s.IsFat32 = true;
    s.SectorsPerCluster = 8;
    s.BytesPerCluster = 4096;
    s.ClusterCount = 1000;
    s.LastCluster = 1001;
    s.DiskTotalClusters = 1000;
    return true;
  }
  bool ReadFat(engine::EngineState&) override { return true; }
  std::int32_t FindFileChain(engine::EngineState&, const std::string&, engine::RunList&) override { return 0; }
  // Sizes the map first, then marks each cell from the clusters it covers, servicing the interface
  // after every cell and returning false as soon as a cancel is requested; the stop test relies on
  // this to see exactly one service call.
  bool ScanFat(engine::EngineState& s) override {
    ++scans;
    engine::SizeMapCells(s);
    const std::int32_t cpc = s.ClustersPerCell;
    for (std::int32_t cell = 0; static_cast<std::size_t>(cell) < s.MapCells.size(); ++cell) {
      bool hasFree = false, hasUsed = false;
      // A cell spans clusters cell*cpc .. (cell+1)*cpc - 1, starting no lower than 2 and ending no
      // higher than LastCluster. With cpc 11: cell 0 is 2..10, all used (Full); cell 45 is
      // 495..505, holding 495..501 used and 502..505 free (Partial).
      for (std::int32_t c = std::max(2, cell * cpc); c < (cell + 1) * cpc && c <= s.LastCluster; ++c) {
        (c < usedEnd ? hasUsed : hasFree) = true;
      }
      // A cell lying wholly past LastCluster has neither kind and is left undrawn.
      if (hasFree || hasUsed) engine::SetCellFromContents(s, cell, hasFree, hasUsed);
      engine::UiOf(s).ServiceUi();
      if (s.Errors.CancelRequested) return false;
    }
    // 1000 - (502 - 2) = 500 free clusters.
    s.FreeClusters = 1000 - (usedEnd - 2);
    s.ChainCount = 3;
    return true;
  }
  // The record is written before the failure check, so every walk, failing or not, adds one. A
  // failing walk is the case where the pass must start over.
  bool WalkFolders(engine::EngineState&) override {
    if (nonFatalLog != nullptr) WriteNonFatalRecord(*nonFatalLog, 5, "C:\\LOCKED.DAT");
    if (walksToFail > 0) {
      --walksToFail;
      return false;
    }
    return true;
  }
};

// Keeps only the last kind drawn for each cell, and every log line and notice call in order.
class RecordingObserver : public PassObserver {
 public:
  std::map<int, CellKind> cells;
  std::vector<std::string> lines;
  std::vector<bool> notices;  // each ShowWrittenNotice call
  ErrorState* stopOnService = nullptr;  // set: the first service call asks to stop
  int services = 0;
  void DrawCell(int cell, CellKind kind) override { cells[cell] = kind; }
  void SetPhase(const std::string&) override {}
  void SetProgressField(int, const std::string&, const std::string&) override {}
  void LogLine(const std::string& line) override { lines.push_back(line); }
  void SetStatusPath(const std::string&) override {}
  void ShowWrittenNotice(bool show) override { notices.push_back(show); }
  // Each call sets both stop flags on the ErrorState it points to, the way the window's Esc would.
  void ServiceUserInterface() override {
    ++services;
    if (stopOnService != nullptr) {
      stopOnService->UserCancel = true;
      stopOnService->CancelRequested = true;
    }
  }
};

// Serves the fake backend, or none at all; counts the passes it ended.
class FakeSource : public PassServicesSource {
 public:
  // Null makes Begin hand out services without a backend, which the pass reports as unreadable
  // media.
  FakeFatBackend* backend = nullptr;
  platform::Registry* registry = nullptr;
  // A non-empty reason makes Begin fail with it; the pass should show it as its only log line,
  // without an error.
  std::string unavailable;
  // Compared with ended to check that every begun pass was ended, even one that failed.
  int begun = 0;
  int ended = 0;
  // Captures the state's StrategicPlacement at Begin, so a test can see what the pass was started
  // with.
  bool strategicAtBegin = false;
  Result<engine::PassServices> Begin(int, const PassRequest&, engine::EngineState& s) override {
    ++begun;
    strategicAtBegin = s.StrategicPlacement;
    if (!unavailable.empty()) return Error::Invalid(unavailable);
    return engine::PassServices{backend, nullptr, registry};
  }
  void End() override { ++ended; }
  // The pass reports this value as the summary's SizeSectors.
  std::uint64_t DriveSizeSectors() const override { return 81920; }
  // Set: the drive is refused for writing with this reason ("" for none);
  // unset: the interface's own refusal.
  std::optional<std::string> eraseRefusal;
  // An empty reason still reaches the refusal here, so the engine must replace it with its own
  // text. Unset falls back to the base interface's refusal.
  Result<EraseTarget> OpenForErase(int driveIndex) override {
    if (!eraseRefusal) return PassServicesSource::OpenForErase(driveIndex);
    return Error::Invalid(*eraseRefusal);
  }
};

class EngineDriveEngineTest : public ::testing::Test {
 protected:
  // The engine's only drive has index 1. Its label carries the image path, and the summary's
  // DriveName is expected to be just "C:".
  std::unique_ptr<EngineDriveEngine> Make(bool withBackend) {
    source.backend = withBackend ? &backend : nullptr;
    source.registry = &registry;
    return std::make_unique<EngineDriveEngine>(std::vector<DriveEntry>{{1, "C:  [images/c.img]", true, "FAT32"}},
                                               source, system, &clock);
  }

  // One pass over drive `index` drawing `cells` map cells (0: no map),
  // seen by o and err.
  VolumeSummary Pass(EngineDriveEngine& engine, int cells, bool full = false, int index = 1) {
    // cells 0 asks for no map. Every call in a test shares o and err, so their records build up
    // across passes.
    PassRequest r;
    r.FullAnalysis = full;
    r.MapCellCount = cells;
    return engine.VolumePass(index, r, o, err);
  }

  // Fresh for each test; tests that need a clean record across several passes make their own
  // observer and ErrorState.
  RecordingObserver o;
  ErrorState err;
  FakeSource source;

  FakeFatBackend backend;
  platform::MemoryRegistry registry;
  SystemState system;
  test::InstantClock clock;
};

TEST_F(EngineDriveEngineTest, QuickMapDrawsTheEnginesCellsAndStatistics) {
  auto engine = Make(true);
  const VolumeSummary sum = Pass(*engine, 100);
  EXPECT_FALSE(err.ErrorOccurred);
  EXPECT_EQ(sum.DriveName, "C:");
  EXPECT_EQ(sum.ClustersPerCell, 11);  // 1000 / 100 + 1
  EXPECT_EQ(sum.FreeClusters, 500);
  EXPECT_EQ(sum.DiskTotalClusters, 1000);
  // Cell 0 covers clusters 2..10, all of them used.
  EXPECT_EQ(o.cells[0], CellKind::Full);
  EXPECT_EQ(o.cells[45], CellKind::Partial);   // clusters 495 .. 505 hold both
  EXPECT_EQ(o.cells[44], CellKind::Full);
  // Cell 46 covers clusters 506..516, all free.
  EXPECT_EQ(o.cells[45 + 1], CellKind::Empty);
  // Cell 90 covers clusters 990..1000, all free.
  EXPECT_EQ(o.cells[90], CellKind::Empty);
  ASSERT_GE(o.lines.size(), 2u);
  // rfind with position 0 matches only a prefix.
  EXPECT_EQ(o.lines[0].rfind("C: FAT32 volume = ", 0), 0u) << o.lines[0];
  bool freeLine = false;
  for (const auto& l : o.lines) freeLine = freeLine || l.rfind("Free space = ", 0) == 0;
  EXPECT_TRUE(freeLine);
}

TEST_F(EngineDriveEngineTest, StrategicPlacementSettingReachesThePass) {
  auto engine = Make(true);
  // Ending on false after true shows that a pass does not keep the flag of the pass before it.
  for (const bool strategic : {false, true, false}) {
    RecordingObserver observer;
    ErrorState errors;
    PassRequest r;
    r.Preferences.StrategicPlacement = strategic;
    engine->VolumePass(1, r, observer, errors);
    EXPECT_EQ(source.strategicAtBegin, strategic);
  }
}

// Each pass sees the Windows the window detected, one pass after another:
// a later edition's pass keeps no flag of the one before.
TEST_F(EngineDriveEngineTest, PassTakesTheEditionTheWindowDetected) {
  using platform::Edition;
  // The edition to apply, then the engine flags each pass should end with.
  struct Case {
    const char* name;
    std::optional<Edition> edition;
    bool nt, nt4, win2000, nt4Or2000, xp, me;
  };
  const Case cases[] = {
      {"XP", Edition::WinXP, true, false, false, false, true, false},
      {"NT4", Edition::Nt4, true, true, false, true, false, false},
      {"Me", Edition::WinMe, false, false, false, false, false, true},
      {"2000", Edition::Win2000, true, false, true, true, false, false},
      {"98SE", Edition::Win98SE, false, false, false, false, false, false},
      {"unknown", std::nullopt, false, false, false, false, false, false},
  };
  // One engine serves every case, so a flag left over from an earlier case would make a later one
  // fail.
  auto engine = Make(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Changes the SystemState the engine was built with, between passes.
    ApplyEdition(system, c.edition);
    RecordingObserver observer;
    ErrorState errors;
    engine->VolumePass(1, PassRequest{}, observer, errors);
    const engine::EngineState& s = engine->State();
    EXPECT_EQ(s.IsWinNT, c.nt);
    EXPECT_EQ(s.IsNt4, c.nt4);
    EXPECT_EQ(s.IsWin2000, c.win2000);
    EXPECT_EQ(s.IsNt4Or2000, c.nt4Or2000);
    EXPECT_EQ(s.IsWinXP, c.xp);
    EXPECT_EQ(s.IsWinMe, c.me);
  }
}

TEST_F(EngineDriveEngineTest, StopInTheWindowReachesThePass) {
  auto engine = Make(true);
  o.stopOnService = &err;
  const VolumeSummary sum = Pass(*engine, 100);
  EXPECT_TRUE(err.CancelRequested);
  EXPECT_TRUE(err.UserCancel);
  // Cell 0's service call sets the stop, and ScanFat returns before cell 1.
  EXPECT_EQ(o.services, 1);  // the scan stopped at its first service call
  EXPECT_FALSE(sum.AnalysisValid);
}

TEST_F(EngineDriveEngineTest, APassThatStartsOverShowsTheWrittenNoticeWhileItAnalyzesAgain) {
  auto engine = Make(true);
  // The first walk fails, so the full pass starts a second round that succeeds.
  backend.walksToFail = 1;
  const VolumeSummary sum = Pass(*engine, 100, true);
  EXPECT_FALSE(err.CancelRequested);
  EXPECT_TRUE(sum.AnalysisValid);
  // Shown when the second round starts, hidden once its walk is done.
  ASSERT_FALSE(o.notices.empty());
  EXPECT_EQ(std::count(o.notices.begin(), o.notices.end(), true), 1);
  EXPECT_FALSE(o.notices.back());
  const auto shown = std::find(o.notices.begin(), o.notices.end(), true);
  // The hide comes after the one show, not before it.
  EXPECT_NE(std::find(shown, o.notices.end(), false), o.notices.end());

  // A pass that goes through at once shows no notice.
  RecordingObserver quiet;
  // walksToFail is used up, so this pass's first walk succeeds.
  PassRequest again;
  again.FullAnalysis = true;
  again.MapCellCount = 100;
  engine->VolumePass(1, again, quiet, err);
  EXPECT_EQ(std::count(quiet.notices.begin(), quiet.notices.end(), true), 0);
}

TEST_F(EngineDriveEngineTest, NonFatalRecordsOfThePassReachTheWindowsErrorState) {
  auto engine = Make(true);
  test::MemoryLogStore logStore;
  Infra infra;
  infra.services.logStore = &logStore;
  // Each walk writes a non-fatal record naming C:\LOCKED.DAT into this Infra's log store.
  backend.nonFatalLog = &infra;
  RecordingObserver observer;
  PassRequest r;
  r.FullAnalysis = true;
  r.MapCellCount = 100;
  // Given infra.Errors, so the count lands in the same Infra whose log took the record.
  const VolumeSummary sum = engine->VolumePass(1, r, observer, infra.Errors);
  EXPECT_TRUE(infra.Errors.NonFatalLogged);
  // One full pass walks once, giving one record.
  EXPECT_EQ(infra.Errors.NonFatalCount, 1);
  EXPECT_FALSE(infra.Errors.CancelRequested);
  EXPECT_TRUE(sum.AnalysisValid);
  EXPECT_NE(logStore.text.find("C:\\LOCKED.DAT"), std::string::npos);
  EXPECT_EQ(sum.SizeSectors, 81920u);
}

TEST_F(EngineDriveEngineTest, NoMapOfferedDrawsNothing) {
  auto engine = Make(true);
  // The scan still runs and the statistics are filled in, but nothing is drawn and no cell size is
  // given.
  const VolumeSummary sum = Pass(*engine, 0);
  EXPECT_FALSE(err.ErrorOccurred);
  EXPECT_TRUE(o.cells.empty());
  EXPECT_EQ(sum.ClustersPerCell, 0);
  EXPECT_EQ(sum.FreeClusters, 500);
}

TEST_F(EngineDriveEngineTest, DriveWithoutABackendIsReportedAsUnreadable) {
  auto engine = Make(false);
  Pass(*engine, 100);
  EXPECT_TRUE(err.ErrorOccurred);
  EXPECT_EQ(err.ErrorText, "Invalid media ");
  EXPECT_TRUE(o.cells.empty());
  // The source is ended for every pass it began, even when the backend is missing.
  EXPECT_EQ(source.begun, source.ended);
}

TEST_F(EngineDriveEngineTest, DriveThatCannotBeWorkedIsExplainedWithoutAPass) {
  auto engine = Make(true);
  source.unavailable = "E: NTFS drives cannot be mapped by this version yet.";
  // Drive 3 is not among Make's drives; the source refuses it at Begin anyway.
  const VolumeSummary sum = Pass(*engine, 100, false, 3);
  EXPECT_FALSE(err.ErrorOccurred);
  // No scan took place, yet the source was still ended once.
  EXPECT_EQ(backend.scans, 0);
  EXPECT_EQ(source.ended, 1);
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0], source.unavailable);
  EXPECT_EQ(sum.DiskTotalClusters, 0);
}

// A drive that cannot be opened for writing: the erase says why and writes
// nothing, the move to the temporary swap file fails with that reason; a
// refusal without a reason still gets one.
TEST_F(EngineDriveEngineTest, DriveRefusedForWritingIsExplainedByEraseAndTempSwap) {
  const std::string generic = "The drive cannot be opened for writing.";
  const std::string folder = "E: is a folder of the host: its free space is the host's.";
  // Pairs of the source's refusal and the text expected. Unset and empty both fall back to the
  // generic text; a given reason is shown as it stands.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, generic}, {folder, folder}, {std::string(), generic}};
  for (const auto& [refusal, shown] : cases) {
    source.eraseRefusal = refusal;
    // A new engine for each case, so no case sees another's refusal.
    auto engine = Make(true);
    RecordingObserver observer;
    ErrorState errors;
    const EraseSummary erase = engine->EraseFreeSpace(3, 100, false, observer, errors);
    EXPECT_EQ(erase.Unavailable, shown);
    EXPECT_EQ(erase.DriveName, "E:");
    EXPECT_FALSE(erase.Completed);
    EXPECT_EQ(erase.ErasedClusters, 0);
    EXPECT_FALSE(errors.ErrorOccurred);

    ErrorState swapErr;
    // The move to the temporary swap file fails with the erase's text, filed under source "MTS" as
    // an error.
    EXPECT_FALSE(engine->MoveToTempSwap(3, engine::VmStagePlan{}, observer, swapErr));
    EXPECT_EQ(swapErr.ErrorText, shown);
    EXPECT_TRUE(swapErr.ErrorOccurred);
    EXPECT_EQ(swapErr.ErrorSource, "MTS");
    // Across every case, nothing was scanned.
    EXPECT_EQ(backend.scans, 0);
  }
}

TEST_F(EngineDriveEngineTest, WindowShowsTheEnginesMap) {
  test::EnsureQtApplication();
  test::FakeHost host;
  test::ScriptedMessages messages;
  test::MemoryLogStore logStore;
  test::RecordingPreferences prefs;
  Infra infra;
  test::UseTestServices(infra, clock, messages, registry, logStore);
  source.backend = &backend;
  source.registry = &registry;
  // Built over infra.System, the state the window's services use, rather than the fixture's.
  EngineDriveEngine engine({{1, "C:  [images/c.img]", true, "FAT32"}}, source, infra.System, &clock);
  Zarn w(ZarnServices{engine, host, infra, clock, prefs, true});
  // Loading runs one pass, the single scan counted below.
  ASSERT_TRUE(w.Load(""));
  EXPECT_EQ(backend.scans, 1);
  EXPECT_TRUE(messages.shown.empty());
  const MapWidget* map = w.Map();
  const std::int64_t cpc = w.LastSummary().ClustersPerCell;
  ASSERT_GT(cpc, 0);
  // Cell 100 / cpc holds cluster 100, which is used; cell 900 / cpc holds cluster 900, which is
  // free.
  const CellOrigin used = CellPosition(map->Geometry(), static_cast<int>(100 / cpc));
  const CellOrigin free = CellPosition(map->Geometry(), static_cast<int>(900 / cpc));
  // The mask drops the top byte, so only the low 24 bits of the pixel are compared.
  EXPECT_EQ(map->SurfacePixel(used.x, used.y) & 0xFFFFFFu, 0x0000FFu);
  EXPECT_EQ(map->SurfacePixel(free.x, free.y) & 0xFFFFFFu, 0xFFFFFFu);
  EXPECT_EQ(w.LogLines().front().rfind("C: FAT32 volume = ", 0), 0u);
}

}  // namespace
}  // namespace zarnix::app
