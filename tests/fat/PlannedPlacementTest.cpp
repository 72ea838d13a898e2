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
