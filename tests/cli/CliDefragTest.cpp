// zarnix-cli defrag end to end on fragmented images built at test time:
// FAT16 and FAT32 on the Windows 98 SE path, FAT16 under XP, and NTFS.
// Checked by the independent tools (fsck.fat, ntfsfix, mcopy, ntfscat)
// and by a fresh analysis; a second defragment moves nothing.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "tests/cli/CliRun.h"
#include "tests/cli/CliJson.h"
#include "tests/cli/CliNtfsFixture.h"
#include "tests/cli/CliVolumeReadBack.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

// Paths the analysis lists as fragmented (and movable).
std::vector<std::string> ListedFragmented(const std::string& json) { return ListedPaths(json, "fragmented"); }

// Contents by path: "/DIR/NAME" on FAT, "\Dir\name" on NTFS.
using Contents = std::map<std::string, std::string>;

// Builds the image and returns the contents each listed file must still have after defragmenting.
Contents BuildFat(const fs::path& image, int bits) {
  // 65525 clusters is the FAT32 minimum; 5000 gives a FAT16 volume.
  FatImage img = FatImage::Create(image, {.fatBits = bits, .clusters = bits == 32 ? 65525 : 5000});
  Contents c;
  img.MakeDir("/FRAG");
  img.MakeFragmentedFiles("/FRAG", 8, 512);
  // The expected fragmented files are the odd-numbered F1 to F15, each 512 bytes of the letter 'a'
  // plus i; F3, for example, is 512 'd' bytes.
  for (int i = 1; i < 16; i += 2) c["/FRAG/F" + std::to_string(i) + ".DAT"] = std::string(512, static_cast<char>('a' + i % 26));
  // BIG0 to BIG3 each hold 1023 'z' bytes.
  for (int i = 0; i < 4; ++i) c["/FRAG/BIG" + std::to_string(i) + ".DAT"] = std::string(1023, 'z');
  // A longer file written into the holes left by deleting every other pad.
  for (int i = 0; i < 12; ++i) img.AddFile("/PAD" + std::to_string(i) + ".BIN", std::string(1024, static_cast<char>('A' + i)));
  // Deleting the even pads leaves holes between the odd ones, which stay and are listed as
  // expected contents.
  for (int i = 0; i < 12; i += 2) img.Delete("/PAD" + std::to_string(i) + ".BIN");
  for (int i = 1; i < 12; i += 2) c["/PAD" + std::to_string(i) + ".BIN"] = std::string(1024, static_cast<char>('A' + i));
  // On FAT32 only: the 16-bit field at offset 48 gives the FSInfo sector, and offset 492 there is
  // the next-free-cluster hint; setting it to 2 makes the next file start at the first data
  // cluster, into the holes.
  if (bits == 32) img.PatchLe(img.LoadLe(48, 2) * 512 + 492, 2, 4);
  std::string text;
  // 900 lines make the file far larger than a single hole.
  for (int i = 0; i < 900; ++i) text += "line " + std::to_string(i) + " of a long file name's contents\n";
  img.AddFile("/A long file name.txt", text);
  c["/A long file name.txt"] = text;
  // TAIL.DAT is added last, after the holes are taken.
  img.AddFile("/FRAG/TAIL.DAT", std::string(5000, 't'));
  c["/FRAG/TAIL.DAT"] = std::string(5000, 't');
  return c;
}

struct DefragCase {
  const char* name;
  bool ntfs;
  int fatBits;
  const char* edition;
  // Compared with the JSON's "path" value.
  const char* path;  // the engine path the session must take
  // Under NT a FAT folder is never moved (the analysis still lists it).
  bool foldersStay = false;
  // Passed to --placement; "planned" is the alternative the instances below use.
  const char* placement = "standard";
};

class CliDefrag : public ::testing::TestWithParam<DefragCase> {};

TEST_P(CliDefrag, MakesFilesWholeKeepsContentsAndASecondRunMovesNothing) {
  const DefragCase& c = GetParam();
  TempDir dir;
  const fs::path image = dir.path() / "v.img";
  // NTFS cases take their expected contents from the shared NTFS fixture instead of BuildFat.
  const Contents contents = c.ntfs ? BuildCliNtfsContents(image) : BuildFat(image, c.fatBits);
  ASSERT_FALSE(contents.empty());
  std::string report;
  // The image must start clean so any later inconsistency comes from the defragment.
  ASSERT_TRUE(VolumeIsClean(image, c.ntfs, report)) << report;

  const CliRun analyzed = RunCli({"analyze", image.string(), "--edition", c.edition, "--json"});
  ASSERT_EQ(analyzed.code, 0) << analyzed.err;
  // Confirms the fixture has something to move before judging the defragment.
  ASSERT_FALSE(ListedFragmented(analyzed.out).empty()) << "the fixture has no fragmented file";

  const fs::path before = dir.path() / "before.png", after = dir.path() / "after.png";
  // The before and after maps are written as PNG files, and both must be non-empty.
  const CliRun first = RunCli({"defrag", image.string(), "--edition", c.edition, "--json", "--placement",
                             c.placement, "--png-before", before.string(), "--png", after.string()});
  ASSERT_EQ(first.code, 0) << first.err << first.out;
  // Matches the exact formatting `"path": "` with one space, followed by the expected path.
  EXPECT_NE(first.out.find(std::string("\"path\": \"") + c.path), std::string::npos) << first.out;
  EXPECT_GT(JsonNumber(first.out, "movedFiles"), 0) << first.out;
  EXPECT_GT(JsonNumber(first.out, "movedClusters"), 0) << first.out;
  EXPECT_GT(JsonNumber(first.out, "fragmentedBefore"), 0) << first.out;
  // fragmentedAfter must be zero, while fragmentedBefore above must be positive.
  EXPECT_EQ(JsonNumber(first.out, "fragmentedAfter"), 0) << first.out;
  EXPECT_TRUE(fs::file_size(before) > 0 && fs::file_size(after) > 0);

  EXPECT_TRUE(VolumeIsClean(image, c.ntfs, report)) << report;
  for (const auto& [path, data] : contents) {
    // Each file is read back with the independent tools and compared byte for byte.
    EXPECT_TRUE(ReadBack(image, path, c.ntfs) == data) << path << " changed";
  }
  // A fresh analysis finds no movable file fragmented.
  const CliRun again = RunCli({"analyze", image.string(), "--edition", c.edition, "--json"});
  ASSERT_EQ(again.code, 0) << again.err;
  for (const std::string& left : ListedFragmented(again.out)) {
    // The analysis names the folder with a drive letter; only that folder may remain, and only in
    // foldersStay cases.
    if (c.foldersStay && left == "C:\\FRAG") continue;
    ADD_FAILURE() << left << " is still fragmented";
  }

  // --no-map skips the map output, which the second run does not need.
  const CliRun second =
      RunCli({"defrag", image.string(), "--edition", c.edition, "--json", "--no-map", "--placement", c.placement});
  ASSERT_EQ(second.code, 0) << second.err;
  // A second run on a defragmented volume must move nothing.
  EXPECT_EQ(JsonNumber(second.out, "movedFiles"), 0) << second.out;
  EXPECT_TRUE(VolumeIsClean(image, c.ntfs, report)) << report;
}

// The fields after the edition fall back to their defaults where an instance leaves them out.
INSTANTIATE_TEST_SUITE_P(
    Volumes, CliDefrag,
    ::testing::Values(DefragCase{"Fat16On98SE", false, 16, "98SE", "FAT through the Windows 9x device"},
                      DefragCase{"Fat32On98SE", false, 32, "98SE", "FAT through the Windows 9x device"},
                      DefragCase{"Fat16OnXP", false, 16, "XP", "FAT through the NT control operations", true},
                      DefragCase{"NtfsOnXP", true, 0, "XP", "NTFS through the NT control operations"},
                      DefragCase{"Fat32On98SEPlanned", false, 32, "98SE", "FAT through the Windows 9x device", false,
                                 "planned"},
                      DefragCase{"Fat16OnXPPlanned", false, 16, "XP", "FAT through the NT control operations", true,
                                 "planned"},
                      DefragCase{"NtfsOnXPPlanned", true, 0, "XP", "NTFS through the NT control operations", false,
                                 "planned"}),
    [](const ::testing::TestParamInfo<DefragCase>& i) { return std::string(i.param.name); });

TEST(CliDefragNtfs, AnalyzeAndDryRunLeaveTheImageUnchanged) {
  TempDir dir;
  const fs::path image = dir.path() / "n.img";
  ASSERT_FALSE(BuildCliNtfsContents(image).empty());
  const std::string hash = Sha256Of(image);
  const CliRun analyzed = RunCli({"analyze", image.string(), "--no-map"});
  EXPECT_EQ(analyzed.code, 0) << analyzed.err;
  // rfind(..., 0) == 0 tests that the output starts with the image path and "NTFS volume = ".
  EXPECT_EQ(analyzed.out.rfind(image.string() + " NTFS volume = ", 0), 0u) << analyzed.out;
  const CliRun dry = RunCli({"defrag", image.string(), "--dry-run", "--json"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(JsonNumber(dry.out, "movedFiles"), 0);
  // Nothing moved, so files are still fragmented afterwards and the listing stays non-empty.
  EXPECT_GT(JsonNumber(dry.out, "fragmentedAfter"), 0) << dry.out;
  EXPECT_FALSE(ListedFragmented(dry.out).empty()) << dry.out;
  EXPECT_EQ(Sha256Of(image), hash);
}

struct BadCase {
  const char* name;
  // The arguments are built from the test's temporary folder, so paths can point at files the test
  // creates.
  std::function<std::vector<std::string>(const fs::path& dir)> args;
  int code;
  const char* message;
};

class CliBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(CliBadInput, ExitsNonZeroWithAClearMessageAndWritesNothing) {
  TempDir dir;
  // A valid FAT12 image whose hash must not change whatever a bad invocation does; junk.img is 64
  // KiB of 0x5A bytes and no volume.
  FatImage img = FatImage::Create(dir.path() / "f.img", {.fatBits = 12, .clusters = 1000});
  {
    std::ofstream junk(dir.path() / "junk.img", std::ios::binary);
    junk << std::string(64 * 1024, '\x5a');
  }
  const std::string fatHash = Sha256Of(img.path());
  const BadCase& c = GetParam();
  const CliRun r = RunCli(c.args(dir.path()));
  EXPECT_EQ(r.code, c.code) << r.err;
  // The message is looked for as a substring of stderr.
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(Sha256Of(img.path()), fatHash);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, CliBadInput,
    ::testing::Values(
        BadCase{"MissingFile", [](const fs::path& d) { return std::vector<std::string>{"defrag", (d / "none.img").string()}; },
                2, "no such file"},
        BadCase{"Folder", [](const fs::path& d) { return std::vector<std::string>{"defrag", d.string()}; }, 2,
                "not an image file"},
        BadCase{"NotAVolume", [](const fs::path& d) { return std::vector<std::string>{"defrag", (d / "junk.img").string()}; },
                2, "holds no FAT or NTFS volume"},
        BadCase{"NoPartitionTable",
                [](const fs::path& d) { return std::vector<std::string>{"defrag", (d / "f.img").string() + ":1"}; }, 2,
                "no partition table"},
        BadCase{"UnknownEdition",
                [](const fs::path& d) {
                  // Vista is not among the editions the option takes.
                  return std::vector<std::string>{"defrag", (d / "f.img").string(), "--edition", "Vista"};
                },
                2, "zarnix-cli: --edition: takes one of"},
        BadCase{"NoTarget", [](const fs::path&) { return std::vector<std::string>{"defrag", "--dry-run"}; }, 2,
                "zarnix-cli: TARGET is required"},
        BadCase{"UnknownOption",
                [](const fs::path& d) { return std::vector<std::string>{"defrag", (d / "f.img").string(), "--fast"}; }, 2,
                "zarnix-cli: The following argument was not expected: --fast"},
        BadCase{"UnknownCommand", [](const fs::path&) { return std::vector<std::string>{"defragment", "x"}; }, 2,
                "zarnix-cli: unknown command \"defragment\""},
        BadCase{"DriveWithoutMachine",
                [](const fs::path& d) {
                  // The machine folder does not exist, so drive Q: cannot be resolved.
                  return std::vector<std::string>{"defrag", "Q:", "--machine", (d / "nomachine").string()};
                },
                2, "no machine found"}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

TEST(CliDefragNtfs, RefusedOnAWindows9xEdition) {
  TempDir dir;
  const fs::path image = dir.path() / "n.img";
  ASSERT_FALSE(BuildCliNtfsContents(image).empty());
  const std::string hash = Sha256Of(image);
  const CliRun r = RunCli({"defrag", image.string(), "--edition", "98SE"});
  EXPECT_EQ(r.code, 2);
  // NTFS under 98SE is refused with exit 2, and the image stays unchanged.
  EXPECT_NE(r.err.find("NTFS volume, which Windows 95, 98 and Me cannot read"), std::string::npos) << r.err;
  EXPECT_EQ(Sha256Of(image), hash);
}

TEST(CliHelp, NamesTheCommandsTheEditionsAndTheExitCodes) {
  const CliRun top = RunCli({"--help"});
  EXPECT_EQ(top.code, 0);
  // Each text must appear verbatim, including the two leading spaces before "2  bad arguments".
  for (const char* text : {"analyze", "defrag", "--machine DIR", "--version", "Exit status:", "  2  bad arguments"}) {
    EXPECT_NE(top.out.find(text), std::string::npos) << text << "\n" << top.out;
  }
  const CliRun defrag = RunCli({"defrag", "--help"});
  EXPECT_EQ(defrag.code, 0) << defrag.err;
  for (const char* text : {"Usage: zarnix-cli defrag [OPTIONS] TARGET", "--dry-run", "--no-strategic", "--edition",
                           "Exit status:"}) {
    EXPECT_NE(defrag.out.find(text), std::string::npos) << text << "\n" << defrag.out;
  }
}

}  // namespace

namespace {

// The "mapAfter" cells of the command's JSON output.
std::string MapAfter(const std::string& json) {
  const nlohmann::json j = ParseCliJson(json);
  // Empty when the output is no JSON object or has no mapAfter, so the later non-empty check
  // catches a missing map.
  if (!j.is_object() || !j.contains("mapAfter")) return {};
  // The cells are serialised to text so two maps compare as plain strings.
  return j["mapAfter"]["cells"].dump();
}

class CliDryRun : public ::testing::TestWithParam<const char*> {};

// The plan of a dry run on FAT is the defragment that follows: the same
// number of moves and the same map at the end, with nothing written first.
TEST_P(CliDryRun, PlansOnFatExactlyWhatTheDefragmentThenDoes) {
  TempDir dir;
  const fs::path image = dir.path() / "v.img";
  // Only the image is needed; the returned contents are not used here.
  BuildFat(image, 16);
  const std::string hash = Sha256Of(image);
  const CliRun plan = RunCli({"defrag", image.string(), "--dry-run", "--json", "--edition", GetParam()});
  ASSERT_EQ(plan.code, 0) << plan.err;
  EXPECT_EQ(Sha256Of(image), hash);
  // A dry run moves nothing, yet its planned list must be non-empty.
  EXPECT_EQ(JsonNumber(plan.out, "movedFiles"), 0);
  long long planned = 0, plannedClusters = 0;
  const nlohmann::json planJson = ParseCliJson(plan.out);
  // Each planned entry counts as one move; their clusters are summed for the comparison below.
  for (const auto& move : planJson["planned"]) {
    ++planned;
    plannedClusters += move["clusters"].get<long long>();
  }
  EXPECT_GT(planned, 0) << plan.out;

  const CliRun done = RunCli({"defrag", image.string(), "--json", "--edition", GetParam()});
  ASSERT_EQ(done.code, 0) << done.err;
  // The real run performs exactly as many moves as were planned.
  EXPECT_EQ(JsonNumber(done.out, "moves"), planned);
  // Files are counted once however often they moved.
  EXPECT_GT(JsonNumber(done.out, "movedFiles"), 0);
  EXPECT_LE(JsonNumber(done.out, "movedFiles"), planned);
  // Every move's clusters count, a file moved twice twice.
  EXPECT_EQ(JsonNumber(done.out, "movedClusters"), plannedClusters);
  // The map after the real run must equal the dry run's predicted map.
  EXPECT_EQ(MapAfter(done.out), MapAfter(plan.out));
  EXPECT_FALSE(MapAfter(done.out).empty());
}

// Both editions, each on its own engine path.
INSTANTIATE_TEST_SUITE_P(Editions, CliDryRun, ::testing::Values("98SE", "XP"));

}  // namespace
