// The planned placement against the standard one on the same fragmented
// images, on the Windows 98 path: both end consistent (fsck.fat), with
// every file's contents, no fragmented file and, without strategic
// placement, the free space in one run at the end; the planned one moves
// no file more than twice and leaves nothing for a second pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>

#include "platform/FileBlockDevice.h"
#include "tests/fat/DefragHarness.h"
#include "tests/fat/DefragTestSupport.h"
#include "tests/support/IstatRuns.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

struct PlannedCase {
  const char* name;
  int fatBits;
  unsigned sizeKb;
  std::size_t smallBytes;
  bool strategic;
  unsigned ballastKb = 0;  // written last, into what is free: a nearly full volume
};

// Fragmented files in the root and in two folder levels, plus large files
// written after them so some files lie beyond where the packed data ends.
bool Build(FatFixture& fx, const PlannedCase& c, std::uint32_t seed) {
  std::mt19937 rng(seed);
  if (!fx.Make(c.fatBits, c.sizeKb, 1)) return false;
  return fx.Fragment("::", 12, c.smallBytes, 3, rng) && fx.Fragment("::/DOCS", 10, c.smallBytes, 2, rng) &&
         fx.Fragment("::/DOCS/OLD", 8, c.smallBytes / 2, 4, rng) &&
         fx.Put("::/LATE1.BIN", FatFixture::Random(rng, c.smallBytes * 5)) &&
         fx.Put("::/LATE2.BIN", FatFixture::Random(rng, c.smallBytes * 2)) &&
         fx.Fragment("::/MORE", 6, c.smallBytes, 2, rng) &&
         (c.ballastKb == 0 || fx.Put("::/BALLAST.BIN", FatFixture::Random(rng, c.ballastKb * 1024u)));
}

std::unique_ptr<platform::FileBlockDevice> Open(const std::filesystem::path& p) {
  int err = 0;
  auto dev = platform::FileBlockDevice::Open(p, true, platform::FileRange{}, err);
  EXPECT_TRUE(dev) << p << ": " << err;
  return dev;
}

struct Outcome {
  std::int32_t fragmented = -1;
  std::int32_t freeRuns = -1;
  bool freeRunEndsTheVolume = false;
};

Outcome Analyze(const std::filesystem::path& image) {
  auto dev = Open(image);
  auto pass = RunPass(*dev, {.defragment = false});
  const engine::EngineState& s = pass->state;
  Outcome o;
  o.fragmented = 0;
  for (std::int32_t i = 1; i <= s.FileTableCount; ++i) {
    o.fragmented += (s.FileTable[static_cast<std::size_t>(i)].Flags & engine::Fragmented) != 0;
  }
  o.freeRuns = 0;
  for (std::int32_t k = 1; k <= s.FreeLast; ++k) o.freeRuns += s.FreeLength[static_cast<std::size_t>(k)] > 0;
  if (s.FreeLast >= 1) {
    const auto last = static_cast<std::size_t>(s.FreeLast);
    o.freeRunEndsTheVolume = s.FreeStart[last] + s.FreeLength[last] == s.LastCluster + 1;
  }
  return o;
}

// Files and folders whose sectors istat lists in more than one run.
std::vector<std::string> InPiecesBySleuthkit(const std::filesystem::path& image) {
  std::vector<std::string> out;
  std::istringstream names(RunForResult("fls -r -p -u " + Quote(image.string())).output);
  const std::regex entry(R"(^[a-z-]/[a-z-] \*? ?(\d+):\t(.*)$)");
  std::smatch m;
  for (std::string line; std::getline(names, line);) {
    if (!std::regex_match(line, m, entry)) continue;
    const std::string text = RunForResult("istat " + Quote(image.string()) + " " + m[1].str()).output;
    if (IstatSectorRuns(text) > 1) out.push_back(m[2].str());
  }
  return out;
}

class PlannedPlacement : public ::testing::TestWithParam<PlannedCase> {};

TEST_P(PlannedPlacement, EndsLikeTheStandardPlacementMovingEachFileAtMostTwice) {
  const PlannedCase& c = GetParam();
  FatFixture fx;
  fx.dir = ScratchDir(std::string("planned-") + c.name);
  ASSERT_TRUE(Build(fx, c, 5)) << fx.lastError;
  const std::filesystem::path standard = fx.dir / "standard.img";
  std::filesystem::copy_file(fx.image, standard, std::filesystem::copy_options::overwrite_existing);
  ASSERT_GT(Analyze(fx.image).fragmented, 2) << "the fixture must start fragmented";
  ASSERT_GT(InPiecesBySleuthkit(fx.image).size(), 2u) << "sleuthkit must see the pieces";

  {
    auto dev = Open(standard);
    auto run = RunPass(*dev, {.defragment = true, .strategic = c.strategic});
    ASSERT_FALSE(run->state.Errors.ErrorOccurred) << run->state.Errors.ErrorText;
  }
  {
    auto dev = Open(fx.image);
    auto run = RunPass(*dev, {.defragment = true, .strategic = c.strategic, .planned = true});
    ASSERT_FALSE(run->state.Errors.ErrorOccurred) << run->state.Errors.ErrorText << " " << run->state.Errors.ErrorSource;
    EXPECT_GT(run->state.MovedCount, 0);
    EXPECT_EQ(run->finalLockLevel, platform::vwin32::kNoLock);
    const auto most = std::max_element(run->ui.movesPerFile.begin(), run->ui.movesPerFile.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    ASSERT_NE(most, run->ui.movesPerFile.end());
    EXPECT_LE(most->second, 2) << "file " << most->first << " moved " << most->second << " times";
  }
  for (const std::filesystem::path& image : {standard, fx.image}) {
    const FsckVerdict check = CheckImage(image);
    EXPECT_EQ(check.exitCode, 0) << image << "\n" << check.output;
    EXPECT_EQ(fx.ChangedFiles(image), std::vector<std::string>{}) << image;
    EXPECT_EQ(InPiecesBySleuthkit(image), std::vector<std::string>{}) << image;
  }
  const Outcome byStandard = Analyze(standard), byPlan = Analyze(fx.image);
  EXPECT_EQ(byPlan.fragmented, 0);
  EXPECT_EQ(byStandard.fragmented, 0);
  EXPECT_LE(byPlan.freeRuns, byStandard.freeRuns);
  if (!c.strategic) {
    EXPECT_EQ(byPlan.freeRuns, 1);
    EXPECT_TRUE(byPlan.freeRunEndsTheVolume);
  }

  auto dev = Open(fx.image);
  auto again = RunPass(*dev, {.defragment = true, .strategic = c.strategic, .planned = true});
  EXPECT_EQ(again->state.MovedCount, 0);
}

const PlannedCase kCases[] = {
    {"Fat12", 12, 400, 1500, false},
    {"Fat16", 16, 2400, 1200, false},
    {"Fat32", 32, 34000, 1200, false},
    {"Fat16Strategic", 16, 2400, 1200, true},
    // 89, 49 and 19 of 761 clusters free: little or no room past the
    // packed end to park files in (with 49 a file moved three times when
    // the plan began without checking that room). With 19 the free space
    // is runs of at most four clusters walled in by whole files, and the
    // standard placement left two nine-cluster files in pieces until it
    // learned to gather such runs.
    {"Fat12NearlyFull", 12, 400, 1500, false, 250},
    {"Fat12AlmostNoRoom", 12, 400, 1500, false, 270},
    {"Fat12NineteenFree", 12, 400, 1500, false, 285},
};

INSTANTIATE_TEST_SUITE_P(Widths, PlannedPlacement, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PlannedCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Clusters a pass moved: each move takes a file's clusters whole.
std::int64_t MovedClusters(const DefragRun& run) {
  std::int64_t clusters = 0;
  for (const auto& [file, moves] : run.ui.movesPerFile) clusters += std::int64_t{moves} * engine::ClustersOf(run.state, file);
  return clusters;
}

// 512-byte clusters filled the way the bench's fragmented volumes are:
// files of mixed sizes (most small, a few up to 32 times the smallest
// band) up to 55 % of the volume, every other one deleted, then files
// three times as large written into the holes.
bool BuildMixed(FatFixture& fx, unsigned sizeKb, std::uint32_t seed, std::size_t band) {
  std::mt19937 rng(seed);
  if (!fx.Make(16, sizeKb, 1)) return false;
  const std::size_t target = std::size_t{sizeKb} * 1024 / 100 * 55;
  const auto draw = [&rng, band]() -> std::size_t {
    const auto pick = rng() % 100;
    if (pick < 60) return 1 + rng() % band;
    if (pick < 90) return band + rng() % (7 * band);
    return 8 * band + rng() % (56 * band);
  };
  std::vector<std::string> names;
  for (std::size_t used = 0; used < target;) {
    const std::size_t size = draw();
    names.push_back("::/F" + std::to_string(names.size()) + ".BIN");
    if (!fx.Put(names.back(), FatFixture::Random(rng, size))) return false;
    used += size;
  }
  for (std::size_t i = 0; i < names.size(); i += 2) {
    if (!fx.Delete(names[i])) return false;
  }
  std::size_t refilled = 0;
  for (int n = 0; refilled < target / 2 * 9 / 10; ++n) {
    const std::size_t size = draw() * 3;
    if (!fx.Put("::/R" + std::to_string(n) + ".BIN", FatFixture::Random(rng, size))) return false;
    refilled += size;
  }
  return true;
}

struct SmallClusterCase {
  const char* name;
  std::uint32_t seed;
  std::size_t band;
  bool planWins;  // the plan moves less than the standard placement here
};

class PlannedOnSmallClusters : public ::testing::TestWithParam<SmallClusterCase> {};

// With 512-byte clusters the gaps among staying files can leave the plan
// only dear choices, so that it moved more than the standard placement;
// the pass then takes the standard placement's moves. Where the plan is
// the cheaper it is still carried out.
TEST_P(PlannedOnSmallClusters, MovesNoMoreThanTheStandardPlacement) {
  const SmallClusterCase& c = GetParam();
  FatFixture fx;
  fx.dir = ScratchDir(std::string("planned-small-") + c.name);
  ASSERT_TRUE(BuildMixed(fx, 4096, c.seed, c.band)) << fx.lastError;
  ASSERT_GT(Analyze(fx.image).fragmented, 2) << "the fixture must start fragmented";
  const std::filesystem::path standard = fx.dir / "standard.img";
  std::filesystem::copy_file(fx.image, standard, std::filesystem::copy_options::overwrite_existing);
  std::int64_t byStandard = 0, byPlan = 0;
  {
    auto dev = Open(standard);
    auto run = RunPass(*dev, {.defragment = true});
    ASSERT_FALSE(run->state.Errors.ErrorOccurred) << run->state.Errors.ErrorText;
    byStandard = MovedClusters(*run);
  }
  {
    auto dev = Open(fx.image);
    auto run = RunPass(*dev, {.defragment = true, .planned = true});
    ASSERT_FALSE(run->state.Errors.ErrorOccurred) << run->state.Errors.ErrorText;
    byPlan = MovedClusters(*run);
  }
  ASSERT_GT(byStandard, 0);
  EXPECT_LE(byPlan, byStandard);
  if (c.planWins) {
    EXPECT_LT(byPlan, byStandard) << "the cheaper plan must be kept";
  }
  const FsckVerdict check = CheckImage(fx.image);
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_EQ(fx.ChangedFiles(fx.image), std::vector<std::string>{});
  EXPECT_EQ(InPiecesBySleuthkit(fx.image), std::vector<std::string>{});
  auto dev = Open(fx.image);
  auto again = RunPass(*dev, {.defragment = true, .planned = true});
  EXPECT_EQ(again->state.MovedCount, 0);
}

// 4 MiB FAT16, 8,000 clusters. With bands of 4 KiB the plan moved 7,881
// clusters, the standard placement 7,596; with 2 KiB the plan moves 2,356
// against 4,493.
const SmallClusterCase kSmallClusterCases[] = {
    {"PlanDearer", 1, 4096, false},
    {"PlanCheaper", 1, 2048, true},
};

INSTANTIATE_TEST_SUITE_P(Fat16, PlannedOnSmallClusters, ::testing::ValuesIn(kSmallClusterCases),
                         [](const ::testing::TestParamInfo<SmallClusterCase>& i) { return std::string(i.param.name); });

}  // namespace
