#include <gtest/gtest.h>

#include <map>

#include "engine/FreeSegments.h"
#include "engine/MapModel.h"
#include "engine/Statistics.h"
#include "platform/registry/MemoryRegistry.h"

using namespace zarnix::engine;

namespace {

struct CellUi : EngineUi {
  std::map<std::int32_t, std::uint8_t> drawn;
  void DrawCell(std::int32_t cell, std::uint8_t kind) override { drawn[cell] = kind; }
};

EngineState MapVolume(std::int32_t clusters, std::int32_t cells) {
  EngineState s;
  s.ClusterCount = clusters;
  s.LastCluster = clusters + 1;
  s.MapCellCount = cells;
  SizeMapCells(s);
  return s;
}

}  // namespace

TEST(MapModel, ClustersPerCellFitsTheVolumeAndSurvivesNoCells) {
  EXPECT_EQ(MapVolume(999, 1000).ClustersPerCell, 1);
  EXPECT_EQ(MapVolume(1000, 1000).ClustersPerCell, 2);
  EngineState none = MapVolume(5000, 0);
  EXPECT_GE(none.ClustersPerCell, 1);
  EXPECT_EQ(CellOfCluster(none, 5001), 0);
  CellUi ui;
  none.Ui = &ui;
  SetCellKind(none, 100, CellKind::Full);
  EXPECT_TRUE(ui.drawn.empty()) << "nothing is drawn without cells";
}

TEST(MapModel, PrecedenceRules) {
  struct Case { std::uint8_t current; std::uint8_t wanted; std::uint8_t result; };
  const Case cases[] = {
      {CellKind::Full, CellKind::Frag, CellKind::Frag},   {CellKind::Fixed, CellKind::Frag, CellKind::Fixed},
      {CellKind::Swap, CellKind::Fixed, CellKind::Swap},  {CellKind::Frag, CellKind::Fixed, CellKind::Fixed},
      {CellKind::Fixed, CellKind::Swap, CellKind::Swap},  {CellKind::Mft, CellKind::Empty, CellKind::Empty},
      {CellKind::Undrawn, CellKind::Frag, CellKind::Undrawn},
  };
  for (const Case& c : cases) {
    EngineState s = MapVolume(100, 200);
    s.MapCells[10] = c.current;
    SetCellKind(s, 10, c.wanted);
    EXPECT_EQ(s.MapCells[10], c.result) << int(c.current) << "<-" << int(c.wanted);
  }
}

TEST(MapModel, FragMarkSurvivesANeighboursMoveAndGoesWithItsOwn) {
  EngineState s = MapVolume(100, 25);  // 5 clusters per cell
  ClearFreeSegments(s);
  s.MapCells.assign(s.MapCells.size(), CellKind::Full);
  s.MapCells[2] = CellKind::Frag;  // clusters 10..14: a fragmented file starts at 10
  // Another file at 12..13 is moved away.
  InsertFreeRun(s, 12, 2);
  RunList other;
  other.Add(12, 2);
  MarkRunsFreed(s, other, /*fileWasFragmented=*/false);
  EXPECT_EQ(s.MapCells[2], CellKind::Frag);
  // Now the fragmented file itself (10..11 and 14) leaves.
  InsertFreeRun(s, 10, 2);
  InsertFreeRun(s, 14, 1);
  RunList own;
  own.Add(10, 2);
  own.Add(14, 1);
  MarkRunsFreed(s, own, /*fileWasFragmented=*/true);
  EXPECT_EQ(s.MapCells[2], CellKind::Empty);
}

TEST(FragmentationBar, FollowsFilesLeftOnlyWhileMoving) {
  struct Case { bool moving; std::int32_t count, left, fixed, folders, percent; };
  const Case cases[] = {
      {true, 0, 30, 10, 0, 40},    // during the moves: left + fixed
      {true, 0, 0, 10, 5, 15},     // the last movable file made whole; fixed and folders remain
      {false, 0, 30, 10, 0, 0},    // after them: the count, even when it is 0
      {false, 12, 30, 10, 3, 15},  // after them: count + folders
  };
  for (const Case& c : cases) {
    EngineState s;
    s.MovePhaseActive = c.moving;
    s.FragmentedCount = c.count;
    s.FragmentedLeft = c.left;
    s.FragmentedFixed = c.fixed;
    s.FragmentedFolders = c.folders;
    s.ChainCount = 100;
    EXPECT_EQ(FragmentationBarOf(s).Percent, c.percent) << c.moving << " " << c.count << " " << c.left;
    EXPECT_EQ(FragmentationBarOf(s).Shown, c.percent > 0);
  }
}

// A move highlights its source (Moving) and target (To) without storing
// them; whatever ends the move must draw every highlighted cell again,
// including cells whose stored kind does not change.
TEST(MapModel, NoHighlightOutlivesItsMove) {
  struct Case {
    const char* name;
    std::uint8_t sourceCellKind;  // what the source's first cell stores
    bool succeeds;
  };
  const Case cases[] = {
      {"moved, source cell shared with a fixed file", CellKind::Fixed, true},
      {"moved, source cell holds another file's Frag mark", CellKind::Frag, true},
      {"moved, partly used source cell stays Partial", CellKind::Partial, true},
      {"moved, paging file beside the source", CellKind::Swap, true},
      {"abandoned", CellKind::Full, false},
  };
  for (const Case& c : cases) {
    EngineState s = MapVolume(100, 25);  // 5 clusters per cell
    CellUi ui;
    s.Ui = &ui;
    ClearFreeSegments(s);
    InsertFreeRun(s, 60, 30);
    s.MapCells.assign(s.MapCells.size(), CellKind::Full);
    for (std::int32_t cell = 12; cell < 18; ++cell) s.MapCells[static_cast<std::size_t>(cell)] = CellKind::Empty;
    s.MapCells[2] = c.sourceCellKind;
    RunList source;
    source.Add(11, 6);  // cells 2 and 3, the first one shared
    RunList target;
    target.Add(60, 6);  // cells 12 and 13
    ShowRuns(s, source, CellKind::Moving);
    ShowRuns(s, target, CellKind::To);
    if (c.succeeds) {
      RemoveFreeRange(s, 60, 6);
      InsertFreeRun(s, 11, 6);
      MarkRunsFreed(s, source, /*fileWasFragmented=*/false);
      MarkRunsFilled(s, target);
    } else {
      RestoreRuns(s, source);
      RestoreRuns(s, target);
    }
    for (const auto& [cell, kind] : ui.drawn) {
      EXPECT_NE(kind, CellKind::Moving) << c.name << ": cell " << cell;
      EXPECT_NE(kind, CellKind::To) << c.name << ": cell " << cell;
      EXPECT_EQ(kind, s.MapCells[static_cast<std::size_t>(cell)]) << c.name << ": cell " << cell;
    }
  }
}

TEST(FragmentationBar, PercentAndHeightIncludingTheFullBar) {
  struct Case { std::int32_t fragmented, fixed, chains, percent, height; };
  const Case cases[] = {
      {0, 0, 100, 0, 2},
      {1, 0, 3, 33, 35},     // (100-4)*1/3+3.5 = 35.5 -> 36? halves to even: 35.5 -> 36
      {50, 0, 100, 50, 52},  // 48+3.5 = 51.5 -> 52
      {100, 0, 100, 100, 100},
      {10, 10, 100, 10, 13},  // fixed files are inside FragmentedCount, not added again
  };
  for (const Case& c : cases) {
    EngineState s;
    s.FragmentedCount = c.fragmented;
    s.FragmentedFixed = c.fixed;
    s.ChainCount = c.chains;
    s.FragmentedLeft = 7;  // left over from a defragment: not counted outside the move phases
    const FragmentationBar bar = FragmentationBarOf(s);
    EXPECT_EQ(bar.Percent, c.percent) << c.fragmented << "/" << c.chains;
    const std::int32_t h = FragmentationBarInnerHeight(100, bar);
    if (c.fragmented == 1) {
      EXPECT_EQ(h, 36);
    } else if (c.fragmented == 100) {
      EXPECT_EQ(h, 100) << "every chain fragmented fills the bar";
    } else {
      EXPECT_EQ(h, c.height);
    }
  }
}

TEST(Statistics, QuickMapOn9xAndFullAnalysisLines) {
  EngineState s;
  s.DriveName = "C:";
  s.FileSystemName = "FAT32";
  s.BytesPerSector = 4096;
  s.SectorsPerCluster = 1;
  s.ClusterCount = 1000;
  s.FreeClusters = 256;  // 1 MB in 4096-byte sectors
  s.ChainCount = 17;
  EXPECT_EQ(VolumeLine(s), "C: FAT32 volume = 3.91MB");
  EXPECT_EQ(StatisticsLines(s), (std::vector<std::string>{"Free space = 1.00MB", "Files and folders = 17"}));
  s.FullAnalysis = true;
  s.FileCount = 5;
  s.FolderCount = 2;
  s.FragmentedCount = 1;
  s.TempSectors = 1;
  s.LastDefragText = "December 13 2026";
  EXPECT_EQ(StatisticsLines(s),
            (std::vector<std::string>{"Free space = 1.00MB", "Files = 5, Folders = 2", "Fragmented files = 1",
                                      "Temp files = 4KB", "Last defrag = December 13 2026"}));
}

TEST(LastDefrag, StoredDateReadsBackInTheMonthDayYearForm) {
  zarnix::platform::MemoryRegistry registry;
  EXPECT_EQ(ReadLastDefrag(registry, 'C'), "");
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 3;
  t.tm_hour = 12;
  const std::time_t when = std::mktime(&t);
  ASSERT_TRUE(WriteLastDefrag(registry, 'C', when));
  EXPECT_EQ(ReadLastDefrag(registry, 'C'), "December 03 2026");
  EXPECT_EQ(ReadLastDefrag(registry, 'D'), "");
}
TEST(CellColours, ColoursOfTheStandardScheme) {
  EXPECT_EQ(ColoursOfKind(15, false).A, 0xFFFFFFu);                // Empty: white
  EXPECT_EQ(ColoursOfKind(9, false).A, 0x0000FFu);                 // Full: blue
  EXPECT_EQ(ColoursOfKind(12, false).A, 0xFF0000u);                // Frag: red
  EXPECT_EQ(ColoursOfKind(1, false).A, 0x0000FFu);                 // Partial: blue and white checker
  EXPECT_EQ(ColoursOfKind(1, false).B, 0xFFFFFFu);
  EXPECT_EQ(ColoursOfKind(4, false).A, 0x000080u);                 // Fixed: dark blue and black
  EXPECT_EQ(ColoursOfKind(4, false).B, 0x000000u);
  EXPECT_EQ(CellPixelColour(1, 0, 0, false), 0xFFFFFFu);           // i + j even: colour B
  EXPECT_EQ(CellPixelColour(1, 1, 0, false), 0x0000FFu);
  EXPECT_EQ(ColoursOfKind(9, true).A, 0x0080FFu);                  // alternative scheme, converted to RGB
}


TEST(Legend, WordsFollowTheEditionTheVolumeAndThePass) {
  struct Case {
    const char* name;
    LegendFacts facts;
    const char* words;
  };
  const Case cases[] = {
      {"9x analysis", {.FullAnalysis = true}, "Empty Partial Full Fixed Swap Frag "},
      {"9x before the pass", {}, "Empty Partial Full Swap Frag "},
      {"NT FAT defragment", {.FullAnalysis = true, .IsWinNT = true, .ShowMoves = true},
       "Empty Partial Full Fixed Page Frag Moving To "},
      {"NT NTFS analysis", {.FullAnalysis = true, .IsWinNT = true, .IsNtfs = true, .HasNtfsDrive = true},
       "Empty Partial Full Fixed Page Mft Frag "},
      // Without a full analysis, a machine with an NTFS drive leaves "Page " out.
      {"NT NTFS before the pass", {.IsWinNT = true, .IsNtfs = true, .HasNtfsDrive = true}, "Empty Partial Full Mft "},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const LegendEntry& e : LegendEntries(c.facts)) words += e.Word;
    EXPECT_EQ(words, c.words) << c.name;
  }
  // The engine state's own view is the same function of its flags.
  EngineState s;
  s.IsWinNT = true;
  s.IsNtfs = true;
  s.HasNtfsDrive = true;
  s.FullAnalysis = true;
  std::string words;
  for (const LegendEntry& e : LegendEntries(s, true)) words += e.Word;
  EXPECT_EQ(words, "Empty Partial Full Fixed Page Mft Frag Moving To ");
}
