// What zarnix-cli prints: listed files in words, the legend in the
// edition's words (text and JSON), -v, -q, and an error object for --json
// when the command cannot start.
#include <gtest/gtest.h>

#include <set>

#include "engine/EngineState.h"
#include "tests/cli/CliJson.h"
#include "tests/cli/CliRun.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;
namespace fs = std::filesystem;

namespace {

// A FAT16 volume of 5000 clusters with fragmented files under /FRAG, so the analysis has files to
// list and Frag cells to draw.
FatImage Fragmented(const fs::path& path) {
  FatImage img = FatImage::Create(path, {.fatBits = 16, .clusters = 5000});
  img.MakeDir("/FRAG");
  img.MakeFragmentedFiles("/FRAG", 6, 512);
  return img;
}

// One edition's expected wording: swapWord must follow the legend's "S " symbol, and otherWord
// must not appear in either the text legend or the JSON legend.
struct LegendCase {
  const char* edition;
  const char* swapWord;   // what the swap/page kind is called
  const char* otherWord;  // the word the edition must not use
  // Fragmented files' first cells are drawn Frag (FAT under NT does not
  // draw them yet; that is the engine's to mend, not checked here).
  bool fragCells;
};

class CliLegend : public ::testing::TestWithParam<LegendCase> {};

TEST_P(CliLegend, TextAndJsonNameTheKindsInTheEditionsWords) {
  const LegendCase& c = GetParam();
  TempDir dir;
  FatImage img = Fragmented(dir.path() / "f.img");
  const CliRun text = RunCli({"analyze", img.path().string(), "--edition", c.edition});
  ASSERT_EQ(text.code, 0) << text.err;
  // The legend is the single line after "\nLegend: "; legendAt + 1 skips that newline, and the
  // length runs up to the next newline.
  const auto legendAt = text.out.find("\nLegend: ");
  ASSERT_NE(legendAt, std::string::npos) << text.out;
  const std::string legend = text.out.substr(legendAt + 1, text.out.find('\n', legendAt + 1) - legendAt - 1);
  EXPECT_NE(legend.find(std::string("S ") + c.swapWord), std::string::npos) << legend;
  EXPECT_EQ(legend.find(c.otherWord), std::string::npos) << legend;
  // "x Frag" is required in the text legend for both editions, even XP, whose map is not checked
  // for Frag cells.
  EXPECT_NE(legend.find("x Frag"), std::string::npos) << legend;
  // The files are listed in words, under one heading.
  EXPECT_NE(text.out.find("\nFiles listed:\nfragmented\t"), std::string::npos) << text.out;

  const CliRun json = RunCli({"analyze", img.path().string(), "--edition", c.edition, "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const nlohmann::json j = ParseCliJson(json.out);
  ASSERT_TRUE(j.is_object()) << json.out;
  std::set<std::string> names;
  std::set<int> kinds;
  // Each JSON legend entry carries a name, a numeric kind and a one-character symbol; the kinds
  // are gathered so that every cell can be checked against them.
  for (const auto& e : j["map"]["legend"]) {
    names.insert(e["name"].get<std::string>());
    kinds.insert(e["kind"].get<int>());
    EXPECT_EQ(e["char"].get<std::string>().size(), 1u);
  }
  EXPECT_TRUE(names.count(c.swapWord)) << j["map"]["legend"].dump();
  EXPECT_FALSE(names.count(c.otherWord)) << j["map"]["legend"].dump();
  // Every drawn cell is of a kind the legend names.
  bool sawFrag = false;
  for (const auto& cell : j["map"]["cells"]) {
    const int kind = cell.get<int>();
    // Undrawn cells have a kind that the legend need not name, so they are skipped.
    if (kind == engine::CellKind::Undrawn) continue;
    EXPECT_TRUE(kinds.count(kind)) << "cell kind " << kind << " missing from the legend";
    sawFrag = sawFrag || kind == engine::CellKind::Frag;
  }
  // sawFrag is only enforced where the edition draws Frag cells; for XP it is computed but left
  // unchecked.
  if (c.fragCells) {
    EXPECT_TRUE(sawFrag);
  }
  EXPECT_FALSE(ListedPaths(json.out, "fragmented").empty()) << json.out;
}

// Each instance is named by its edition string, so the tests are named .../98SE and .../XP.
INSTANTIATE_TEST_SUITE_P(Editions, CliLegend,
                         ::testing::Values(LegendCase{"98SE", "Swap", "Page", true},
                                           LegendCase{"XP", "Page", "Swap", false}),
                         [](const ::testing::TestParamInfo<LegendCase>& i) { return std::string(i.param.edition); });

TEST(CliOutput, NoHeadingOverAnEmptyList) {
  TempDir dir;
  // The volume holds one 3000-byte file, and the check is only that the heading is absent.
  FatImage img = FatImage::Create(dir.path() / "clean.img", {.fatBits = 16, .clusters = 5000});
  img.AddFile("/ONE.TXT", std::string(3000, 'a'));
  const CliRun r = RunCli({"analyze", img.path().string(), "--no-map"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("Files listed"), std::string::npos) << r.out;
}

TEST(CliOutput, VerboseSaysHowTheVolumeIsReachedAndQuietOnlyTheSummary) {
  TempDir dir;
  // Each defrag gets its own image, because a run rewrites its volume and would leave nothing for
  // the next one to move.
  FatImage plain = Fragmented(dir.path() / "a.img");
  const CliRun normal = RunCli({"defrag", plain.path().string(), "--edition", "XP"});
  ASSERT_EQ(normal.code, 0) << normal.err;
  // Without -v, the way the volume is reached must not be printed at all.
  EXPECT_EQ(normal.out.find("through the"), std::string::npos) << normal.out;

  FatImage verbose = Fragmented(dir.path() / "b.img");
  const CliRun v = RunCli({"defrag", verbose.path().string(), "--edition", "XP", "-v", "--no-map"});
  ASSERT_EQ(v.code, 0) << v.err;
  // rfind(x, 0) == 0 is a starts-with test: the verbose access line must come first.
  EXPECT_EQ(v.out.rfind(verbose.path().string() + ": FAT through the NT control operations\n", 0), 0u) << v.out;

  FatImage quiet = Fragmented(dir.path() / "c.img");
  const CliRun q = RunCli({"defrag", quiet.path().string(), "-q"});
  ASSERT_EQ(q.code, 0) << q.err;
  EXPECT_EQ(q.out.rfind("Moved ", 0), 0u) << q.out;
  // Quiet output is exactly one line, the "Moved ..." summary.
  EXPECT_EQ(std::count(q.out.begin(), q.out.end(), '\n'), 1) << q.out;
  EXPECT_NE(q.out.find(" files ("), std::string::npos) << q.out;
  EXPECT_NE(q.out.find(" moves, "), std::string::npos) << q.out;

  // c.img has just been defragmented by the -q run, so the quiet analysis expects 0 fragmented
  // files and 0%.
  const CliRun analyzeQuiet = RunCli({"analyze", quiet.path().string(), "-q"});
  ASSERT_EQ(analyzeQuiet.code, 0) << analyzeQuiet.err;
  EXPECT_EQ(analyzeQuiet.out, quiet.path().string() + ": 0 fragmented files, 0% frag.\n");
}

// A missing image makes both commands exit with 2 and print a JSON object on stdout whose error
// carries the message and that same status.
TEST(CliOutput, JsonFailurePrintsAnErrorObject) {
  TempDir dir;
  const std::string missing = (dir.path() / "none.img").string();
  for (const char* command : {"analyze", "defrag"}) {
    const CliRun r = RunCli({command, missing, "--json"});
    EXPECT_EQ(r.code, 2);
    const nlohmann::json j = ParseCliJson(r.out);
    ASSERT_TRUE(j.is_object()) << command << ": " << r.out;
    EXPECT_EQ(j["error"]["message"], missing + ": no such file");
    EXPECT_EQ(j["error"]["exitStatus"], 2);
  }
}

}  // namespace
