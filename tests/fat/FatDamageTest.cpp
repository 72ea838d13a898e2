// Damaged volumes give the system's own error texts and tags, never a
// crash or a hang.
#include <gtest/gtest.h>

#include <functional>

#include "fat/FatChecker.h"
#include "fat/FatReader.h"
#include "tests/fat/FatAnalysisHarness.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

// A small FAT16 volume: A.TXT (3 clusters), B.TXT (2), DIR\C.TXT (1), 512-byte clusters.
struct Sample {
  // Declared before img so the folder exists before the image inside it; members are destroyed in
  // reverse order, so the image object goes first and the folder's removal then deletes the image
  // file.
  TempDir dir;
  // FatImage has no default constructor, so it needs this initializer; the constructor body
  // replaces it with the image Create builds at the same path.
  FatImage img{dir.path() / "d.img"};
  // Keyed by the name the analysis reports, so the damage lambdas look up clusters the engine
  // itself found rather than ones assumed from the tool's layout.
  std::map<std::string, engine::FileEntry> files;
  std::int32_t lastCluster = 0;

  // Builds the volume with the tools, then analyses it once while still undamaged; if that
  // analysis already errs, the failure shows here and not as a wrong tag in a damage case.
  Sample() {
    img = FatImage::Create(dir.path() / "d.img", {.fatBits = 16, .clusters = 5000});
    img.AddFile("/A.TXT", std::string(1500, 'a'));
    img.AddFile("/B.TXT", std::string(1000, 'b'));
    img.MakeDir("/DIR");
    img.AddFile("/DIR/C.TXT", std::string(100, 'c'));
    auto a = AnalyzeImage(img.path());
    EXPECT_FALSE(a->state.Errors.ErrorOccurred) << a->state.Errors.ErrorText;
    // The file table is 1-based: entries run from 1 through FileTableCount inclusive.
    for (std::int32_t i = 1; i <= a->state.FileTableCount; ++i) {
      files[a->state.FileNames[i]] = a->state.FileTable[i];
    }
    lastCluster = a->state.LastCluster;
  }
  // at() throws on an unknown name, so a misspelt file fails the test instead of quietly damaging
  // cluster 0.
  std::int32_t First(const std::string& name) { return files.at(name).FirstCluster; }
  // FAT 1 starts after the one reserved sector; both FATs get the damage.
  void SetFat(std::int64_t cluster, std::uint32_t value) {
    // Offset 22 of the boot sector is the 16-bit sectors-per-FAT field; times 512 bytes per sector
    // gives one FAT's length in bytes.
    const std::uint64_t fatBytes = img.LoadLe(22, 2) * 512;
    // FAT16 entries are 2 bytes, so cluster c sits 2*c bytes into FAT 1; for example, cluster 10
    // is at 512 + 20 = 532.
    img.PatchLe(512 + 2 * static_cast<std::uint64_t>(cluster), value, 2);
    // Same entry in FAT 2, one FAT length further on, so both copies carry the same damage.
    img.PatchLe(512 + fatBytes + 2 * static_cast<std::uint64_t>(cluster), value, 2);
  }
};

struct DamageCase {
  const char* name;
  std::function<void(Sample&)> damage;
  const char* errorText;  // prefix of ErrorText
  const char* firstTag;   // first tag of ErrorSource
  bool structureError;
};

}  // namespace

TEST(FatDamage, EachDamageGivesItsTextAndTag) {
  const DamageCase cases[] = {
      {"cluster pointed to twice",
       [](Sample& s) { s.SetFat(s.First("A.TXT"), static_cast<std::uint32_t>(s.First("B.TXT") + 1)); },
       "Crosslinked files", "FP", true},
      {"file starting inside another chain",
       [](Sample& s) { s.SetFat(s.First("A.TXT") + 2, static_cast<std::uint32_t>(s.First("B.TXT"))); },
       "Crosslinked files", "FDS2", true},
      {"chain ending in a free cluster", [](Sample& s) { s.SetFat(s.First("A.TXT") + 2, 0); },
       "Allocation error", "FF", true},
      {"link value 1", [](Sample& s) { s.SetFat(s.First("A.TXT"), 1); }, "Allocation error", "FP", true},
      {"link past the last cluster",
       [](Sample& s) { s.SetFat(s.First("A.TXT"), static_cast<std::uint32_t>(s.lastCluster + 1)); },
       "Allocation error", "FP", true},
      // A closed loop has no head; the file's entry then claims a cluster
      // already pointed to.
      {"loop", [](Sample& s) { s.SetFat(s.First("A.TXT") + 2, static_cast<std::uint32_t>(s.First("A.TXT"))); },
       "Crosslinked files", "FDS2", true},
      {"entry's first cluster past the volume",
       [](Sample& s) {
         // Root entries follow FAT 2; A.TXT is the first entry (no long name).
         const std::uint64_t root = 512 + 2 * s.img.LoadLe(22, 2) * 512;
         // Byte 26 of a 32-byte directory entry holds the low 16 bits of the first cluster;
         // lastCluster + 10 names a cluster past the end of the volume.
         s.img.PatchLe(root + 26, static_cast<std::uint64_t>(s.lastCluster + 10), 2);
       },
       "Allocation error", "FDS", true},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh volume for each case, so one case's damage never carries into the next.
    Sample sample;
    c.damage(sample);
    auto a = AnalyzeImage(sample.img.path());
    const ErrorState& e = a->state.Errors;
    EXPECT_TRUE(e.ErrorOccurred);
    EXPECT_TRUE(e.CancelRequested);
    EXPECT_EQ(e.StructureError, c.structureError);
    // rfind(prefix, 0) == 0 is a starts-with test: only the text's prefix is fixed.
    EXPECT_EQ(e.ErrorText.rfind(c.errorText, 0), 0u) << e.ErrorText;
    // Keeps ErrorSource up to its first '.'; with no '.', find gives npos and substr keeps the
    // whole string.
    EXPECT_EQ(e.ErrorSource.substr(0, e.ErrorSource.find('.')), c.firstTag) << e.ErrorSource;
  }
}

TEST(FatDamage, LostChainSetsLostFragments) {
  Sample sample;
  sample.SetFat(sample.lastCluster - 3, 0xFFFF);  // allocated, owned by no file
  auto a = AnalyzeImage(sample.img.path());
  EXPECT_TRUE(a->state.Errors.LostFragments);
  EXPECT_TRUE(a->state.Errors.CancelRequested);
  // Lost clusters still stop the pass, but they raise LostFragments and not StructureError, unlike
  // the damaged chains above.
  EXPECT_FALSE(a->state.Errors.StructureError);
}

TEST(FatDamage, UnreadableVolumesAreInvalidMediaAndStopThePass) {
  struct Case {
    const char* name;
    std::function<void(Sample&)> damage;
  };
  const Case cases[] = {
      {"garbage boot sector",
       [](Sample& s) {
         std::vector<std::uint8_t> junk(512);
         // A fixed pattern rather than random bytes, so this case fails the same way on every run.
         for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 37 + 11);
         s.img.Patch(0, junk);
       }},
      {"truncated image",
       [](Sample& s) { std::filesystem::resize_file(s.img.path(), std::filesystem::file_size(s.img.path()) / 2); }},
      {"image shorter than a sector", [](Sample& s) { std::filesystem::resize_file(s.img.path(), 100); }},
      {"sector size not a power of two", [](Sample& s) { s.img.PatchLe(11, 1000, 2); }},
      {"sectors per cluster not a power of two", [](Sample& s) { s.img.PatchLe(13, 3, 1); }},
      {"one FAT", [](Sample& s) { s.img.PatchLe(16, 1, 1); }},
      {"FAT too small for the clusters", [](Sample& s) { s.img.PatchLe(22, 2, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample sample;
    c.damage(sample);
    auto a = AnalyzeImage(sample.img.path());
    // The pass logs the text, clears the error and ends with a stop.
    EXPECT_TRUE(a->state.Errors.CancelRequested);
    // Zero clusters shows the pass accepted no geometry from the damaged boot sector.
    EXPECT_EQ(a->state.DiskTotalClusters, 0);
    // ASSERT rather than EXPECT, so back() is never called on an empty log.
    ASSERT_FALSE(a->ui.log.empty());
    EXPECT_EQ(a->ui.log.back().rfind("Invalid media ", 0), 0u) << a->ui.log.back();
  }
}

TEST(FatDamage, AnalysisNeverChangesTheImage) {
  Sample sample;
  // Damaged first, so the error path of the analysis is also checked for writes.
  sample.SetFat(sample.First("A.TXT"), 1);
  const std::string before = Sha256Of(sample.img.path());
  AnalyzeImage(sample.img.path());
  EXPECT_EQ(Sha256Of(sample.img.path()), before);
}

TEST(ReadChainBound, ALoopStopsAfterClusterCountStepsAsInvalidChain) {
  engine::EngineState s;
  s.ClusterCount = 10;
  s.LastCluster = 11;
  // Twelve entries cover indices 0 through LastCluster (11).
  s.FatTable.assign(12, 0);
  s.FatTable[2] = 3;
  s.FatTable[3] = 4;
  s.FatTable[4] = 2;  // back to the start
  engine::RunList runs;
  // The loop 2 -> 3 -> 4 -> 2 never reaches an end mark; the walk stops after at most ClusterCount
  // steps, returns 0 and records no runs.
  EXPECT_EQ(fat::ReadChain(s, 2, runs), 0);
  EXPECT_EQ(s.Errors.ErrorText, "Invalid chain");
  EXPECT_EQ(s.Errors.ErrorSource, "FF");
  EXPECT_EQ(runs.Count(), 0u);
}

TEST(ReadChainBound, WidenedValuesEndOrBreakChains) {
  struct Case { std::uint32_t raw; std::int32_t bits; std::int32_t widened; };
  // A 12- or 16-bit bad mark (…F7) or end mark (…F8) widens to its 28-bit FAT32 form; an ordinary
  // link such as 0xFEF keeps its value.
  const Case cases[] = {{0xFF7, 12, 0x0FFFFFF7}, {0xFF8, 12, 0x0FFFFFF8}, {0xFEF, 12, 0xFEF},
                        {0xFFF7, 16, 0x0FFFFFF7}, {0xFFF8, 16, 0x0FFFFFF8}, {0xFFEF, 16, 0xFFEF}};
  for (const Case& c : cases) EXPECT_EQ(fat::WidenFatValue(c.raw, c.bits), c.widened) << c.raw;
  engine::EngineState s;
  s.ClusterCount = 10;
  s.LastCluster = 11;
  s.FatTable.assign(12, 0);
  s.FatTable[2] = 3;
  s.FatTable[3] = 5;
  s.FatTable[5] = 6;
  s.FatTable[6] = engine::kFatBad;  // a bad mark ends the chain, it is not followed
  engine::RunList runs;
  // Chain 2 -> 3 -> 5 -> 6 is four clusters in two runs, [2,3] and [5,6]; the bad mark on 6 ends
  // the walk without an error.
  EXPECT_EQ(fat::ReadChain(s, 2, runs), 4);
  ASSERT_EQ(runs.Count(), 2u);
  EXPECT_EQ(runs.Starts[1], 5);
  EXPECT_EQ(runs.Lengths[1], 2);
  EXPECT_FALSE(s.Errors.ErrorOccurred);
}

// Random bytes written over the boot sector, the FATs and the root folder
// must end in an error or a consistent result, never a crash or a hang.
TEST(FatDamage, RandomMetadataDamageEndsInAnErrorOrAConsistentResult) {
  Sample sample;
  const std::vector<std::uint8_t> clean = sample.img.Bytes();
  // Boot sector, both FATs and 512 root entries of 32 bytes (16384 bytes); the damage offsets are
  // drawn from below this end.
  const std::uint64_t metadataEnd = 512 + 2 * sample.img.LoadLe(22, 2) * 512 + 512 * 32 / 512 * 512;
  // A fixed seed makes every round's damage the same on each run.
  std::mt19937 rng(1234);
  for (int round = 0; round < 60; ++round) {
    // Restores the clean image before each round, so damage never accumulates across rounds.
    sample.img.Patch(0, clean);
    const int hits = 1 + static_cast<int>(rng() % 8);
    for (int h = 0; h < hits; ++h) {
      const std::uint64_t at = rng() % metadataEnd;
      sample.img.Patch(at, {static_cast<std::uint8_t>(rng())});
    }
    auto a = AnalyzeImage(sample.img.path());
    const engine::EngineState& s = a->state;
    // A stopped pass is an accepted outcome; only passes that finished are checked for
    // consistency.
    if (s.Errors.CancelRequested) continue;
    // Every file the walk found owns a chain the scan counted.
    EXPECT_LE(s.FileTableCount, s.ChainCount) << "round " << round;
    EXPECT_LE(s.UsedClusters, s.ClusterCount);
  }
}

TEST(RefreshFatMap, RebuildsTheMapWithFixedAndFragMarks) {
  TempDir dir;
  FatImage img = FatImage::Create(dir.path() / "r.img", {.fatBits = 16, .clusters = 5000});
  img.MakeDir("/FRAG");
  img.MakeFragmentedFiles("/FRAG", 4, 512);
  int err = 0;
  auto dev = platform::FileBlockDevice::Open(img.path(), false, {}, err);
  ASSERT_TRUE(dev);
  fat::DeviceSectorReader reader(*dev);
  // With more cells than the 5000 clusters, cell index c stands for cluster c, which the
  // comparison below relies on.
  auto a = AnalyzeImage(img.path(), 0, true, 6000);  // one cluster per cell
  engine::EngineState& s = a->state;
  ASSERT_FALSE(s.Errors.ErrorOccurred);
  // Keeps the analysed map, then zeroes the live one, so the refresh must redraw every cell
  // itself.
  const std::vector<std::uint8_t> analyzed = s.MapCells;
  std::fill(s.MapCells.begin(), s.MapCells.end(), 0);
  // Mark one movable file unmovable: it is drawn Fixed after the refresh.
  std::int32_t plain = 0;
  for (std::int32_t i = 1; i <= s.FileTableCount; ++i) {
    // Ends with the last file that is neither fragmented nor a folder.
    if (!(s.FileTable[i].Flags & (engine::Fragmented | engine::Folder))) plain = i;
  }
  ASSERT_GT(plain, 0);
  s.FileTable[plain].Flags |= engine::Unmovable;
  ASSERT_TRUE(fat::RefreshFatMap(s, reader));
  for (std::size_t c = 0; c < analyzed.size(); ++c) {
    // Only the first cluster's cell is expected to turn Fixed; every other cell must match the
    // analysed map exactly.
    if (static_cast<std::int32_t>(c) == s.FileTable[plain].FirstCluster) {
      EXPECT_EQ(s.MapCells[c], engine::CellKind::Fixed);
    } else {
      EXPECT_EQ(s.MapCells[c], analyzed[c]) << "cell " << c;
    }
  }
}
